#pragma once

// Path texts that Windows reads otherwise than Linux: each must be refused (a manifest path) or
// passed over (an archive entry) on both systems, so a pack or an archive means the same files on
// each and nothing lands outside its folder or under another name.

#include <string_view>

namespace norvane::testing {

inline constexpr std::string_view kWindowsPathHazards[] = {
    // Drives, shares and device prefixes.
    "C:x.dll", "C:\\x.dll", "c:/x.dll", "\\\\server\\share\\x.dll", "//server/share/x.dll", "\\\\?\\C:\\x.dll",
    "\\\\.\\C:\\x.dll", "\\\\?\\UNC\\server\\share\\x.dll", "\\x.dll",
    // "\" climbing out.
    "a\\..\\..\\x.dll", "..\\x.dll",
    // Device names in any part, any case, with or without an extension.
    "CON", "nul", "Aux.txt", "mods/prn.jar", "COM1", "com9.log", "LPT1", "lpt5.txt.bak", "config/NUL/x.txt",
    "CON .txt", "aux /x.txt",
    // The rest of the names Windows opens as devices: the consoles, port 0, and the superscript
    // digits one to three, which Windows counts as digits there.
    "CONIN$", "conout$.log", "mods/Conin$.jar", "COM0", "lpt0.txt", "COM\u00B9", "com\u00B2.jar", "LPT\u00B3",
    "lpt\u00B9.txt/x.jar", "COM\u00B3 .txt",
    // Alternate data streams.
    "a.jar:x", "mods/a.jar:Zone.Identifier", "mods/a.jar::$DATA", "mods:x/a.jar",
    // Trailing dots and spaces, which Windows strips.
    "mods/a.jar.", "mods/a.jar ", "mods./a.jar", "mods /a.jar", "...",
    // Characters Windows refuses in a name.
    "mods/a?.jar", "mods/a*.jar", "mods/a<b.jar", "mods/a>b.jar", "mods/a|b.jar", "mods/a\"b.jar",
};

// Names near those that are plain names on both systems.
inline constexpr std::string_view kPlainLookalikes[] = {
    "CONFIG", "console.txt", "nul1", "COM10", "LPT", "auxiliary/x.jar", "a.b.c", ".hidden", "..a", "CONIN",
    "conout", "CONIN$$", "COM\u2074", "LPT\u00B9\u00B9", "COM\u00BD", "COM$",
    "x..y", "mods/a.jar.dl", "노르베인/설정.txt",
};

}  // namespace norvane::testing
