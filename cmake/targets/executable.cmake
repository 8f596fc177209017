# The page files and the icon built into the program, the window shell, and the executable.
#
# Every file below ui/ (picked up again whenever the folder changes) and the font that
# tools/copy-fonts takes from its npm package become one Brotli stream each, compressed by the
# `brotli` tool at build time and embedded with .incbin into the library norvane_assets.

find_program(NORVANE_BROTLI brotli REQUIRED)

set(NORVANE_ASSET_DIR ${CMAKE_BINARY_DIR}/generated/assets)
file(MAKE_DIRECTORY ${NORVANE_ASSET_DIR})

# The font and its licence, from the npm package: copied once when configuring (they do not change
# with the sources). The program players get must carry both, so without them there is no program.
set(NORVANE_FONT_DIR ${CMAKE_BINARY_DIR}/generated/fonts)
set(NORVANE_FONT_FILES PretendardVariable.woff2 LICENSE.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/copy-fonts)
# Afresh each time, so that what is there is what this copy gave.
file(REMOVE_RECURSE ${NORVANE_FONT_DIR})
execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/tools/copy-fonts ${NORVANE_FONT_DIR}
                RESULT_VARIABLE copy_fonts_rc ERROR_VARIABLE copy_fonts_error)
set(missing_fonts "")
foreach(f IN LISTS NORVANE_FONT_FILES)
  if(NOT copy_fonts_rc EQUAL 0 OR NOT EXISTS ${NORVANE_FONT_DIR}/${f})
    list(APPEND missing_fonts ${f})
  endif()
endforeach()
if(missing_fonts)
  list(JOIN missing_fonts " and " missing_text)
  string(CONCAT font_help "The page font's ${missing_text}, from the npm package pretendard in tools/npm, could not "
                         "be copied (tools/copy-fonts: ${copy_fonts_rc}):\n${copy_fonts_error}\n"
                         "Run tools/setup to install it, then configure again.")
  if(NORVANE_GUI)
    message(FATAL_ERROR "${font_help}")
  endif()
  # No program is built, only the libraries and tests: they may do without the font.
  message(WARNING "${font_help}")
endif()

# (key below the page folder, source file) pairs.
set(asset_keys "")
set(asset_sources "")
file(GLOB_RECURSE ui_files CONFIGURE_DEPENDS LIST_DIRECTORIES false RELATIVE ${CMAKE_SOURCE_DIR}/ui
     ${CMAKE_SOURCE_DIR}/ui/*)
list(SORT ui_files)
foreach(rel IN LISTS ui_files)
  list(APPEND asset_keys "/${rel}")
  list(APPEND asset_sources "${CMAKE_SOURCE_DIR}/ui/${rel}")
endforeach()
if(EXISTS ${NORVANE_FONT_DIR})
  file(GLOB_RECURSE font_files LIST_DIRECTORIES false RELATIVE ${NORVANE_FONT_DIR} ${NORVANE_FONT_DIR}/*)
  list(SORT font_files)
  foreach(rel IN LISTS font_files)
    list(APPEND asset_keys "/fonts/${rel}")
    list(APPEND asset_sources "${NORVANE_FONT_DIR}/${rel}")
  endforeach()
endif()

set(asm "")
set(decls "")
set(entries "")
set(listing "")
set(streams "")
list(LENGTH asset_keys asset_count)
if(asset_count GREATER 0)
  math(EXPR last "${asset_count} - 1")
  foreach(i RANGE ${last})
    list(GET asset_keys ${i} key)
    list(GET asset_sources ${i} src)
    set(br ${NORVANE_ASSET_DIR}/asset${i}.br)
    add_custom_command(
      OUTPUT ${br}
      COMMAND ${NORVANE_BROTLI} --force --quality=11 --lgwin=24 --output=${br} ${src}
      DEPENDS ${src}
      COMMENT "Compressing page file ${key}"
      VERBATIM)
    list(APPEND streams ${br})
    string(APPEND asm "norvane_asset_${i}:\\n  .incbin \\\"${br}\\\"\\nnorvane_asset_${i}_end:\\n")
    string(APPEND decls "extern \"C\" const std::uint8_t norvane_asset_${i}[], norvane_asset_${i}_end[];\n")
    string(APPEND entries "    {\"${key}\", {norvane_asset_${i}, norvane_asset_${i}_end}},\n")
    string(APPEND listing "${key}\t${src}\n")
  endforeach()
endif()

set(icon_asm "")
set(icon_decl "")
set(icon_value "")
if(EXISTS ${CMAKE_SOURCE_DIR}/icons/icon.ico)
  set(icon_asm "norvane_icon:\\n  .incbin \\\"${CMAKE_SOURCE_DIR}/icons/icon.ico\\\"\\nnorvane_icon_end:\\n")
  set(icon_decl "extern \"C\" const std::uint8_t norvane_icon[], norvane_icon_end[];\n")
  set(icon_value "norvane_icon, norvane_icon_end")
  set(icon_dep ${CMAKE_SOURCE_DIR}/icons/icon.ico)
else()
  set(icon_dep "")
endif()
# The WebView2 loader library, carried inside the Windows program unchanged.
set(loader_asm "")
set(loader_decl "")
set(loader_value "")
set(loader_dep "")
if(WIN32 AND NORVANE_GUI)
  set(loader_dep ${NORVANE_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll)
  set(loader_asm "norvane_webview2_loader:\\n  .incbin \\\"${loader_dep}\\\"\\nnorvane_webview2_loader_end:\\n")
  set(loader_decl "extern \"C\" const std::uint8_t norvane_webview2_loader[], norvane_webview2_loader_end[];\n")
  set(loader_value "norvane_webview2_loader, norvane_webview2_loader_end")
endif()

if(asset_count EQUAL 0)
  set(table "const AssetTable EMBEDDED_ASSETS{};")
else()
  set(table "static const EmbeddedAsset kAssets[] = {\n${entries}};\nconst AssetTable EMBEDDED_ASSETS{kAssets};")
endif()

# PE/COFF assemblers know neither .rodata nor .previous: its read-only section is .rdata, and the
# compiler expects .text back after a top-level asm there.
if(WIN32)
  set(asm_open "  .section .rdata,\\\"dr\\\"\\n  .balign 16\\n")
  set(asm_close "  .text\\n")
else()
  set(asm_open "  .section .rodata\\n  .balign 16\\n")
  set(asm_close "  .previous\\n")
endif()
file(GENERATE OUTPUT ${NORVANE_ASSET_DIR}/embedded_assets.cpp CONTENT
"// Generated by cmake/targets/executable.cmake: the page files and the icon, embedded.
#include <cstdint>

#include \"main/assets.h\"
#include \"main/web_view_loader.h\"

asm(\"${asm_open}${asm}${icon_asm}${loader_asm}${asm_close}\");
${decls}${icon_decl}${loader_decl}
namespace norvane {
${table}
const std::span<const std::uint8_t> EMBEDDED_ICON{${icon_value}};
const std::span<const std::uint8_t> WEBVIEW2_LOADER_IMAGE{${loader_value}};
}  // namespace norvane
")
# Which source each embedded file came from: the asset tests compare the two.
file(GENERATE OUTPUT ${NORVANE_ASSET_DIR}/sources.tsv CONTENT "${listing}")

add_library(norvane_assets STATIC ${NORVANE_ASSET_DIR}/embedded_assets.cpp ${streams})
target_include_directories(norvane_assets PUBLIC src)
set_source_files_properties(${NORVANE_ASSET_DIR}/embedded_assets.cpp PROPERTIES
                            OBJECT_DEPENDS "${streams};${icon_dep};${loader_dep}")
target_link_libraries(norvane_main PUBLIC norvane_assets)

if(NOT NORVANE_GUI)
  return()
endif()

if(WIN32)
  # The window shell on Win32 and WebView2. WebView2.h includes "EventToken.h" as the Windows SDK
  # spells it; mingw-w64's header is eventtoken.h, and this file system tells the two apart.
  set(webview2_shim ${CMAKE_BINARY_DIR}/generated/webview2-shim)
  file(CONFIGURE OUTPUT ${webview2_shim}/EventToken.h CONTENT "#include <eventtoken.h>\n")
  add_library(norvane_shell STATIC src/platform/shell_windows.cpp)
  target_include_directories(norvane_shell PUBLIC src)
  target_include_directories(norvane_shell SYSTEM PRIVATE ${NORVANE_WEBVIEW2_SDK}/build/native/include ${webview2_shim})
  target_link_libraries(norvane_shell PUBLIC norvane_platform PRIVATE ole32 user32 shlwapi)

  # The program players download: graphical subsystem, its resources, the runtimes linked in.
  enable_language(RC)
  set(NORVANE_ICON_FILE ${CMAKE_SOURCE_DIR}/icons/icon.ico)
  set(NORVANE_MANIFEST_FILE ${CMAKE_SOURCE_DIR}/src/main/launcher.manifest)
  configure_file(src/main/resources.rc.in ${CMAKE_BINARY_DIR}/generated/resources.rc @ONLY)
  set_source_files_properties(${CMAKE_BINARY_DIR}/generated/resources.rc PROPERTIES
                              OBJECT_DEPENDS "${NORVANE_ICON_FILE};${NORVANE_MANIFEST_FILE}")
  add_executable(norvane-launcher WIN32 src/main/main.cpp ${CMAKE_BINARY_DIR}/generated/resources.rc)
  target_link_libraries(norvane-launcher PRIVATE norvane_main norvane_shell)
  # What players download: without the symbols.
  target_link_options(norvane-launcher PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
  return()
endif()

pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)

# The window shell: kept out of norvane_platform so that everything else builds without a display stack.
add_library(norvane_shell STATIC src/platform/shell_linux.cpp)
target_include_directories(norvane_shell PUBLIC src)
target_link_libraries(norvane_shell PUBLIC norvane_core PkgConfig::WEBKIT PkgConfig::GTK)

add_executable(norvane-launcher src/main/main.cpp)
target_link_libraries(norvane-launcher PRIVATE norvane_main norvane_shell)
