# Fails when a Windows program imports a DLL that Windows might take from the program's own folder.
# Usage: cmake -DOBJDUMP=... -DPROGRAMS="a.exe;b.exe" -P cmake/check_imports.cmake
#
# Windows takes the DLLs on its KnownDLLs list (HKLM\SYSTEM\CurrentControlSet\Control\Session
# Manager\KnownDLLs) from System32 only, and ntdll is in every process before its imports are
# resolved. Any other static import is looked for beside the program first: such a library is
# imported by delay instead (cmake/targets/delay_load_windows.cmake), which this check cannot see.
cmake_minimum_required(VERSION 3.25)

set(known advapi32 clbcatq combase comdlg32 gdi32 imagehlp imm32 kernel32 msctf msvcrt normaliz nsi ntdll
          ole32 oleaut32 psapi rpcrt4 sechost setupapi shell32 shlwapi user32 wldap32 ws2_32)
set(failures "")
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND ${OBJDUMP} -p ${program} OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "DLL Name: [^\n]+" names "${headers}")
  foreach(entry IN LISTS names)
    string(REGEX REPLACE "DLL Name: ([^ \n]+)" "\\1" dll "${entry}")
    string(TOLOWER "${dll}" dll)
    string(REGEX REPLACE "\\.dll$" "" base "${dll}")
    if(NOT base IN_LIST known)
      string(APPEND failures "  ${program}: ${dll}\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "imports of DLLs that Windows looks for beside the program first:\n${failures}")
endif()
list(LENGTH PROGRAMS count)
message(STATUS "${count} programs import only known DLLs")
