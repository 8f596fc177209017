# Unit tests: one GoogleTest executable per subsystem, each test case its own CTest test,
# so that every case runs in a fresh process (and may point the data folder at its own folder).
if(NOT NORVANE_TESTS)
  return()
endif()
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

# Loopback HTTP servers inside the tests (Debian builds cpp-httplib as a library); zlib to make gzip bodies.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(ZLIB REQUIRED)

# Tests of one system only: NAME_linux_test.cpp and NAME_windows_test.cpp (NORVANE_OS: CMakeLists.txt).
if(WIN32)
  set(other_os linux)
else()
  set(other_os windows)
endif()

file(GLOB NORVANE_TEST_SUPPORT CONFIGURE_DEPENDS tests/support/*.cpp)
list(FILTER NORVANE_TEST_SUPPORT EXCLUDE REGEX "_${other_os}\\.cpp$")
add_library(norvane_test_support STATIC ${NORVANE_TEST_SUPPORT})
target_include_directories(norvane_test_support PUBLIC tests src)
target_link_libraries(norvane_test_support PUBLIC norvane_main GTest::gtest GTest::gmock PkgConfig::HTTPLIB ZLIB::ZLIB)

# A program that only sleeps, to stand for other running programs in the process tests.
add_executable(norvane_sleeper tests/support/sleeper/main.cpp)
add_dependencies(norvane_test_support norvane_sleeper)
target_compile_definitions(norvane_test_support PRIVATE NORVANE_SLEEPER="$<TARGET_FILE:norvane_sleeper>")

# A case that hangs under Wine should not hold the run for long; the slowest take seconds there.
if(WIN32)
  set(test_timeout 120)
else()
  set(test_timeout 300)
endif()

foreach(sub base platform core prism main)
  file(GLOB sources CONFIGURE_DEPENDS tests/${sub}/*_test.cpp)
  list(FILTER sources EXCLUDE REGEX "_${other_os}_test\\.cpp$")
  if(sources)
    add_executable(norvane_${sub}_tests ${sources})
    target_link_libraries(norvane_${sub}_tests PRIVATE norvane_test_support GTest::gtest_main)
    gtest_discover_tests(norvane_${sub}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${test_timeout})
  endif()
endforeach()

# ICU is the oracle of the Unicode tables on Linux only: the program itself does not use it.
if(NOT WIN32)
  pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
  target_sources(norvane_base_tests PRIVATE tests/base/unicode_oracle.cpp)
  target_link_libraries(norvane_base_tests PRIVATE PkgConfig::ICU)
endif()
