# test_command BUILD_DIR AREA NAME CLASS — sets the array `test_cmd` to what
# runs the Qt Test case NAME (class CLASS) of tests/AREA: `quelta_tests CLASS`
# in the one test program, or the program of its own that a build with
# QUELTA_ONE_TEST_PROGRAM=OFF makes. Source it.
test_command() {
  if [ -x "$1/quelta_tests" ]; then
    test_cmd=("$1/quelta_tests" "$4")
  else
    test_cmd=("$1/tests/$2/$3")
  fi
}
