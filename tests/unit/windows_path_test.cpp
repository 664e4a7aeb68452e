/*
 * Checks how much of a Windows path windows_path_root_length counts as its root, from a table of
 * paths and expected roots. The function works on text alone, so the paths need not exist.
 */
#include "core/windows_path.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace ostrel {
namespace {

TEST(WindowsPathRoot, IsTheVolumeOrShareAndItsSeparator) {
    // A root includes the separator after it only if the path has one: "C:" stays two characters
    // long, while "d:/data" gives "d:/". Relative paths have an empty root.
    const struct {
        std::string_view path;
        std::string_view root;
    } cases[] = {
        {"C:\\Users\\jo\\AppData\\Roaming\\ostrel-tray", "C:\\"},
        {"d:/data/ostrel-tray", "d:/"},
        {"C:", "C:"},
        {"C:relative\\folder", "C:"},
        {"\\Users\\jo", "\\"},
        {"ostrel-tray\\config.toml", ""},
        {".\\ostrel-tray", ""},
        {"", ""},
        // Folder redirection: the roaming folder on a share.
        {"\\\\fs01\\home$\\jo\\AppData\\Roaming\\ostrel-tray", "\\\\fs01\\home$\\"},
        {"//fs01/home/jo", "//fs01/home/"},
        {"\\\\fs01.corp.example\\Profiles\\J\u00fcrgen", "\\\\fs01.corp.example\\Profiles\\"},
        {"\\\\fs01\\home", "\\\\fs01\\home"},
        {"\\\\fs01", "\\\\fs01"},
        {"\\\\s\u00e9rveur\\partage\\dossier", "\\\\s\u00e9rveur\\partage\\"},
        // The long-path and device forms.
        {"\\\\?\\C:\\Users\\jo\\AppData", "\\\\?\\C:\\"},
        {"\\\\.\\C:\\Users", "\\\\.\\C:\\"},
        {"\\\\?\\Volume{26a21bda-a627-11d7-9931-806e6f6e6963}\\Users", "\\\\?\\Volume{26a21bda-a627-11d7-9931-806e6f6e6963}\\"},
        {"\\\\?\\UNC\\fs01\\home$\\jo\\AppData", "\\\\?\\UNC\\fs01\\home$\\"},
        {"\\\\?\\unc\\fs01\\home", "\\\\?\\unc\\fs01\\home"},
        {"\\\\?\\UNC\\fs01", "\\\\?\\UNC\\fs01"},
        // '/' is a plain character in the long-path form.
        {"\\\\?\\UNC\\fs01/x\\share\\jo", "\\\\?\\UNC\\fs01/x\\share\\"},
    };
    // Cutting the path at the returned length compares text, not numbers, so a failure shows the
    // wrong root itself.
    for (const auto& c : cases) {
        EXPECT_EQ(std::string_view(c.path).substr(0, windows_path_root_length(c.path)), c.root) << c.path;
    }
}

}  // namespace
}  // namespace ostrel
