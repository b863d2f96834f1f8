# Fails when the cases a suite script lists (--list) are not the ones its
# ctest tests were made for at configure time (CASES, comma-separated): a
# case the configure step missed would never run.
execute_process(COMMAND ${PYTHON} ${SCRIPT} --list
  OUTPUT_VARIABLE listed RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
if(failed)
  message(FATAL_ERROR "${SCRIPT} --list failed: ${failed}")
endif()
string(REPLACE "\n" ";" listed "${listed}")
string(REPLACE "," ";" registered "${CASES}")
list(SORT listed)
list(SORT registered)
if(NOT listed STREQUAL registered)
  message(FATAL_ERROR "${SCRIPT} has the cases ${listed}; ctest has tests for ${registered}. "
    "tests/e2e/CMakeLists.txt finds a case by its line \"def test_NAME(\", indented as a method.")
endif()
