# Benchmarks and measuring programs (not tests): each links the whole client
# or the helper, so building them with everything would add several links and
# compiles to every first build although no test runs them. They are built on
# request: `cmake --build BUILD --target quelta_benches` (all of them), or a
# bench's own target (the bench scripts name theirs);
# -DQUELTA_BUILD_BENCHES=ON builds them with everything again.
option(QUELTA_BUILD_BENCHES "Build the benchmarks with everything (else: target quelta_benches)" OFF)
add_custom_target(quelta_benches)

# quelta_bench(TARGET): a benchmark executable, built on request.
function(quelta_bench target)
  add_dependencies(quelta_benches ${target})
  if(NOT QUELTA_BUILD_BENCHES)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()
