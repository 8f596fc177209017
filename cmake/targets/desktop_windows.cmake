# The Windows desktop backend: UI Automation's COM interfaces, made at build time by widl from the
# interface definitions that Wine ships (Debian: libwine-dev, widl from wine64-tools). mingw-w64's
# own uiautomationclient.h lacks IUIAutomation and its element interfaces.
if(NOT WIN32)
  return()
endif()

find_program(NORVANE_WIDL widl REQUIRED)
set(NORVANE_WINE_IDL_DIR /usr/include/wine/wine/windows CACHE PATH "Folder of Wine's uiautomationclient.idl")
set(uia_out ${CMAKE_BINARY_DIR}/generated/uia)
file(MAKE_DIRECTORY ${uia_out})

# uiautomationcore.h too: the client header includes it, and mingw-w64's lacks types it names.
set(uia_headers)
foreach(idl uiautomationcore uiautomationclient)
  add_custom_command(OUTPUT ${uia_out}/${idl}.h
    COMMAND ${NORVANE_WIDL} -m64 -I${NORVANE_WINE_IDL_DIR} -h -o ${uia_out}/${idl}.h ${NORVANE_WINE_IDL_DIR}/${idl}.idl
    DEPENDS ${NORVANE_WINE_IDL_DIR}/${idl}.idl
    COMMENT "Generating ${idl}.h from Wine's interface definitions")
  list(APPEND uia_headers ${uia_out}/${idl}.h)
endforeach()
# The identifiers (IID_IUIAutomation, CLSID_CUIAutomation, ...): the system's uuid library has none.
add_custom_command(OUTPUT ${uia_out}/uiautomationclient_i.c
  COMMAND ${NORVANE_WIDL} -m64 -I${NORVANE_WINE_IDL_DIR} -u -o ${uia_out}/uiautomationclient_i.c
          ${NORVANE_WINE_IDL_DIR}/uiautomationclient.idl
  DEPENDS ${NORVANE_WINE_IDL_DIR}/uiautomationclient.idl
  COMMENT "Generating the UI Automation identifiers")

target_sources(norvane_platform PRIVATE ${uia_headers} ${uia_out}/uiautomationclient_i.c)
# Public: the Windows desktop tests reach the backend's own pieces through uia_windows.h.
target_include_directories(norvane_platform PUBLIC ${uia_out})
target_link_libraries(norvane_platform PRIVATE user32 ole32 oleaut32 uuid)
