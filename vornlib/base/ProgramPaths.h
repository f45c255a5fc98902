#pragma once
// Path tests and edits, the per-user settings folder, and profile values read
// by their registry key paths. Nothing here throws or reports to the caller:
// a failure reads as false or as the empty text.

#include <string>
#include <string_view>

// Relative paths count as missing: nothing of ours is found through the
// current folder. A folder is a directory, a file a regular file (links
// followed).
bool DirectoryExists(const std::string& path);
bool DirectoryExists(const char* path);
bool FileExists(const std::string& path);
bool FileExists(const char* path);

// Appends "/" unless the text is empty or already ends in "/". A backslash is
// an ordinary character in file names here, so it is not a separator.
void AppendBackslash(std::string& path);

// Path edits on "/" separators, for paths of files (a trailing "/" ends the
// last component). The file name alone: "/a/b.txt" gives "b.txt".
std::string StripPathToFileName(std::string_view path);
// Without the extension of the last component: "/a.d/b.txt" gives "/a.d/b".
// A name that only starts with a dot (".profile") has no extension.
std::string RemovePathExtension(std::string_view path);
// Without the last component and its separator: "/a/b.txt" gives "/a", "/b"
// gives "/" (the root stays), a bare name gives the empty text.
std::string RemovePathFileSpec(std::string_view path);

// $XDG_DATA_HOME/Korvan/Config_<name>/, each missing level created (0700).
// A name holding "/" or NUL would leave the folder, so it gives the empty text.
std::string GetUserConfigFolder(std::string_view name);

// A profile value named the way the registry names it. The key path is the
// root key and the subkey path joined, levels separated by "\" or "/":
//   Software\<company>\<program>[\<section>[\<deeper levels>]]
// is the value `valueName` in the INI file $XDG_CONFIG_HOME/<company>/<program>.ini
// (the profile of a program of ours is "Korvan Inc"\<program>), in the section
// <section>, "General" when there is none; deeper levels prefix the key as
// QSettings writes nested groups ("Sub\Value"). The first level is matched
// without regard to case, as registry keys are. Every profile value is text,
// so there is no type to refuse; a value is returned as written. The empty
// text when the path has another shape or the file or the value is missing.
std::string ReadRegistryString(std::string_view rootKey, std::string_view subkeyPath, std::string_view valueName);
// Sets such a value, creating the file and its folder when missing; false
// when the path has another shape or the file cannot be written.
bool WriteRegistryString(std::string_view rootKey, std::string_view subkeyPath, std::string_view valueName,
                         const std::string& value);

// A path given with a drive letter ("C:\Korvan\bin") stands for the same path
// under the home folder with "/" separators (~/Korvan/bin); any other text is
// returned unchanged. The empty text when there is no home folder.
std::string MapDriveLetterPath(const std::string& path);
