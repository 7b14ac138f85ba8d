# Each subsystem folder is one static library made of the .cpp files in it,
# so adding a module never means editing a build file.
function(tavro_library name dir)
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(NOT sources)
    # a subsystem not built yet still links as an empty library
    set(sources "${CMAKE_BINARY_DIR}/tavro_empty.cpp")
    file(WRITE "${sources}" "")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
endfunction()

# Seconds one GoogleTest case may take before CTest ends it as hung. The
# slowest cases (FFmpeg and recognition round trips) take about 30 s on a
# loaded machine; a hang fails by its own name long before the run's limit.
set(TAVRO_UNIT_TEST_TIMEOUT 240)

# Every .cpp under tests/<dir>/ joins one GoogleTest executable for that folder.
function(tavro_test_suite name dir)
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN} tavro_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES
    ENVIRONMENT "TAVRO_TEST_BIN_DIR=${CMAKE_BINARY_DIR}"
    TIMEOUT ${TAVRO_UNIT_TEST_TIMEOUT})
endfunction()
