# End-to-end tests: a gtest binary run as the throw-away user of scripts/test-hosts, inside its
# private network namespace.
#
#   drelm_e2e_test(NAME <name> TARGET <gtest target> [KEYRING] [SSH] [HOSTS <n>] [SETUP <script>]
#                  [COPY <path>...] [PROGRAMS <target>...])
#
# SSH starts the two sshd servers, HOSTS n more password-login hosts, KEYRING runs the binary inside scripts/with-keyring, SETUP
# runs a bash script as root inside the namespaces first (routes, filters, files). The
# binary, libdrelmutil and the COPY paths (fixtures) are copied into the run's directory
# (DRELM_E2E_DIR, the binary in bin/ and the library in lib/), since the test user may not
# reach the build tree; PROGRAMS are executable targets copied beside the binary, into bin/. Where the harness cannot run, the test is skipped (exit status 77); a
# binary run without the harness finds no DRELM_E2E in its environment and skips its tests.
set(DRELM_E2E_TIMEOUT 600 CACHE STRING "Seconds one e2e test binary may run before it is stopped")

function(drelm_e2e_test)
  cmake_parse_arguments(arg "KEYRING;SSH" "NAME;TARGET;SETUP;HOSTS" "COPY;PROGRAMS" ${ARGN})
  if(NOT arg_NAME OR NOT arg_TARGET OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "drelm_e2e_test(NAME <name> TARGET <gtest target> [KEYRING] [SSH] [HOSTS <n>] [SETUP <script>]"
      " [COPY <path>...] [PROGRAMS <target>...]), got: ${ARGN}")
  endif()
  set(options --timeout ${DRELM_E2E_TIMEOUT})
  if(arg_KEYRING)
    list(APPEND options --keyring)
  endif()
  if(NOT arg_SSH)
    list(APPEND options --no-ssh)
  endif()
  if(arg_HOSTS)
    list(APPEND options --hosts ${arg_HOSTS})
  endif()
  if(arg_SETUP)
    list(APPEND options --setup ${arg_SETUP})
  endif()
  foreach(path IN LISTS arg_COPY)
    list(APPEND options --copy ${path})
  endforeach()
  foreach(program IN LISTS arg_PROGRAMS)
    list(APPEND options --copy-to bin $<TARGET_FILE:${program}>)
  endforeach()
  add_test(NAME ${arg_NAME}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/test-hosts ${options}
      --copy-to bin $<TARGET_FILE:${arg_TARGET}>
      --copy-to lib $<TARGET_SONAME_FILE:drelmutil>
      -- bin/$<TARGET_FILE_NAME:${arg_TARGET}>)
  # test-hosts stops the binary itself first, so that it can clean up.
  math(EXPR ctest_timeout "${DRELM_E2E_TIMEOUT} + 60")
  set_tests_properties(${arg_NAME} PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT ${ctest_timeout})
endfunction()
