# System libraries of the Windows side of the OS seam: Winsock, and ntdll for the process list's
# command lines.
if(WIN32)
  target_link_libraries(norvane_platform PRIVATE ws2_32 ntdll)
endif()
