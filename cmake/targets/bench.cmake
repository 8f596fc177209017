# norvane-bench: the hashing, download and memory benchmarks (bench/run builds and runs it; CI does not).
# Linux only: it measures against sha1sum and the curl tool.
if(NOT NORVANE_BENCH OR WIN32)
  return()
endif()
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_executable(norvane-bench bench/norvane_bench.cpp)
target_link_libraries(norvane-bench PRIVATE norvane_core PkgConfig::HTTPLIB OpenSSL::Crypto Threads::Threads)
