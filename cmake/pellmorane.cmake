# pm_area(NAME SOURCES... LINKS ...): one static library per area, included as "<area>/<file>.h".
function(pm_area name)
  cmake_parse_arguments(PARSE_ARGV 1 A "" "" "SOURCES;LINKS")
  add_library(pm_${name} STATIC ${A_SOURCES})
  target_include_directories(pm_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(pm_${name} PUBLIC ${A_LINKS})
endfunction()

# pm_test(AREA NAME SOURCES... LINKS ...): a GoogleTest program whose cases CTest lists under the area's label.
function(pm_test area name)
  cmake_parse_arguments(PARSE_ARGV 2 A "" "" "SOURCES;LINKS")
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LINKS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(${name} PROPERTIES LABELS ${area} DISCOVERY_TIMEOUT 60)
endfunction()
