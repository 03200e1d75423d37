// Where the host looks for module files: ICV_MODULE_PATH entries that are
// relative or empty are skipped.

#include <filesystem>
#include <set>
#include <string>

#include "host_calls.h"

namespace {

using namespace icv_test;
namespace fs = std::filesystem;

// Changes the current folder for its lifetime.
class current_folder {
public:
    explicit current_folder(const std::string &path) : saved_(fs::current_path()) {
        fs::current_path(path);
    }
    ~current_folder() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

TEST_F(Host, RelativeAndEmptyModulePathEntriesAreSkipped) {
    const std::string decoy = ICV_TEST_DECOY_DIR;
    const std::string parent = fs::path(decoy).parent_path().string();
    const struct {
        std::string cwd;
        std::string setting;
    } cases[] = {
        {decoy, "."},
        {decoy, "./"},
        {decoy, "::.::"},
        {parent, "decoy"},
        {parent, "./decoy:"},
        {"/", decoy.substr(1)},
        {ICV_TEST_EMPTY_DIR, "../decoy"},
    };
    auto collect = [](const char *, const char *, const char *folder, void *arg) {
        static_cast<std::set<std::string> *>(arg)->insert(folder);
        return 0;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("in " + c.cwd + ", ICV_MODULE_PATH=" + c.setting);
        current_folder in(c.cwd);
        set_module_path(c.setting);
        EXPECT_EQ(open_and_convert("UTF-8", "UCS-4"), kReal);
        EXPECT_EQ(open_and_convert("UTF-8", "TEST-SOURCE"), kRefused);
        std::set<std::string> folders;
        icv_list_conversions(collect, &folders);
        EXPECT_EQ(folders, std::set<std::string>{ICV_TEST_BESIDE_DIR});
    }
    set_module_path(decoy);  // the same folder, named absolutely
    EXPECT_EQ(open_and_convert("UTF-8", "UCS-4"), kDecoy);
}

}  // namespace
