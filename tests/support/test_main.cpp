// The entry point of quelta_tests: `quelta_tests CLASS [Qt Test arguments…]`
// runs the one test class registered under that name (see test_registry.h).
#include "support/test_registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {
std::map<std::string, quelta_test::Entry> &entries() {
    static std::map<std::string, quelta_test::Entry> all;
    return all;
}
} // namespace

bool quelta_test::add(const char *name, Entry entry) {
    // Two files with the same test class would be one class to the linker:
    // stop at once rather than run the wrong one.
    if (!entries().emplace(name, entry).second) {
        std::fprintf(stderr, "quelta_tests: two test files define the class %s\n", name);
        std::abort();
    }
    return true;
}

int main(int argc, char *argv[]) {
    const auto found = argc >= 2 ? entries().find(argv[1]) : entries().end();
    if (found == entries().end()) {
        std::fprintf(stderr, "usage: %s CLASS [Qt Test arguments…]\n%s%s%stests:\n", argv[0],
                     argc >= 2 ? "unknown test: " : "", argc >= 2 ? argv[1] : "", argc >= 2 ? "\n" : "");
        for (const auto &[name, entry] : entries())
            std::fprintf(stderr, "  %s\n", name.c_str());
        return 2;
    }
    // The test sees the program's path and its own arguments, as when it was a
    // program of its own.
    std::vector<char *> args{argv[0]};
    args.insert(args.end(), argv + 2, argv + argc);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    return found->second(count, args.data());
}
