# Runs `npm run ${SCRIPT}` (build, or build:checks for the test pages) in ui/ for the build system; fails
# with a pointer to the installer when the npm packages aren't there.
if(NOT EXISTS "${UI_DIR}/node_modules")
  message(FATAL_ERROR "${UI_DIR}/node_modules is missing: run scripts/install (or `npm ci` in ui/) first.")
endif()
execute_process(
  COMMAND "${NPM}" run ${SCRIPT}
  WORKING_DIRECTORY "${UI_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm run ${SCRIPT} in ${UI_DIR} failed (${result}).")
endif()
