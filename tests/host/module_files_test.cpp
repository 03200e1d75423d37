// Module files the host must refuse, and what icv_last_error then says:
// stand-ins that are no module at all (a FIFO, a folder, empty or text
// files), cut-off copies of the real module and copies patched to claim
// another machine, modules the loader rejects or that lack an entry point;
// the descriptors the host keeps; ICV_MODULE_PATH entries that are relative.

#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host_calls.h"

namespace {

using namespace icv_test;
namespace fs = std::filesystem;

const std::string kModuleFile = "UCS-4-BIG-ENDIAN+UTF-8.so";

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::string &data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

const std::string &real_module() {
    static const std::string image = read_file(ICV_TEST_BESIDE_DIR "/" + kModuleFile);
    return image;
}

// The real module with one header field of `T` at `offset` set to `value`.
template <class T>
std::string patched(size_t offset, T value) {
    std::string image = real_module();
    memcpy(&image[offset], &value, sizeof value);
    return image;
}

// The real module with the field of `T` at `offset` set to `b` when it
// holds `a`, else to `a`: a value this build's own module does not have.
template <class T>
std::string switched(size_t offset, T a, T b) {
    T now;
    memcpy(&now, real_module().data() + offset, sizeof now);
    return patched(offset, now == a ? b : a);
}

// Makes the stand-in at `path`.
using maker = void (*)(const std::string &path);

struct stand_in_case {
    const char *what;
    maker make;
    const char *reason;  // what icv_last_error gives after the path
};

const stand_in_case kStandIns[] = {
    {"FIFO", [](const std::string &p) { mkfifo(p.c_str(), 0600); }, "not a regular file"},
    {"symbolic link to a FIFO",
     [](const std::string &p) {
         mkfifo((p + ".fifo").c_str(), 0600);
         symlink((p + ".fifo").c_str(), p.c_str());
     },
     "not a regular file"},
    {"folder", [](const std::string &p) { mkdir(p.c_str(), 0700); }, "not a regular file"},
    {"empty file", [](const std::string &p) { write_file(p, ""); }, "not an ELF file"},
    {"text file", [](const std::string &p) { write_file(p, "#!/bin/sh\nexit 0\n"); },
     "not an ELF file"},
    {"first 40 bytes of the module",
     [](const std::string &p) { write_file(p, real_module().substr(0, 40)); }, "not an ELF file"},
    {"module cut inside its program headers",
     [](const std::string &p) { write_file(p, real_module().substr(0, 100)); },
     "shorter than its program headers say"},
    {"first 3000 bytes of the module",
     [](const std::string &p) { write_file(p, real_module().substr(0, 3000)); },
     "shorter than its program headers say"},
    {"module claiming another machine",
     [](const std::string &p) {
         write_file(p,
                    switched<ElfW(Half)>(offsetof(ElfW(Ehdr), e_machine), EM_X86_64, EM_AARCH64));
     },
     "an ELF file for another machine"},
    {"module claiming the other class",
     [](const std::string &p) {
         write_file(p, switched<unsigned char>(EI_CLASS, ELFCLASS32, ELFCLASS64));
     },
     "an ELF file for another machine"},
    {"module claiming the other byte order",
     [](const std::string &p) {
         write_file(p, switched<unsigned char>(EI_DATA, ELFDATA2LSB, ELFDATA2MSB));
     },
     "an ELF file for another machine"},
    {"module claiming to be a relocatable object",
     [](const std::string &p) {
         write_file(p, patched(offsetof(ElfW(Ehdr), e_type), ElfW(Half)(ET_REL)));
     },
     "not an ELF shared object"},
    {"module with a wrong program header size",
     [](const std::string &p) {
         write_file(p,
                    patched(offsetof(ElfW(Ehdr), e_phentsize), ElfW(Half)(sizeof(ElfW(Phdr)) + 8)));
     },
     "malformed program headers"},
};

// A scratch folder first on ICV_MODULE_PATH and the decoy folder after it,
// so a stand-in that were passed over would show as the decoy's output.
class ModuleFiles : public Host {
protected:
    void SetUp() override {
        Host::SetUp();
        std::string pattern = (fs::temp_directory_path() / "icv-host-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        set_module_path(dir_ + ":" ICV_TEST_DECOY_DIR);
    }
    void TearDown() override {
        fs::remove_all(dir_);
        Host::TearDown();
    }
    std::string stand_in() const { return dir_ + "/" + kModuleFile; }
    void clear() const {
        for (const auto &e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    }
    std::string dir_;
};

TEST_F(ModuleFiles, StandInsAreRefusedBeforeLoadingWithTheirReason) {
    for (const stand_in_case &c : kStandIns) {
        SCOPED_TRACE(c.what);
        c.make(stand_in());
        EXPECT_EQ(open_and_convert("UTF-8", "UCS-4"), kRefused);
        EXPECT_EQ(std::string(icv_last_error()), stand_in() + ": " + c.reason);
        char in[4] = {}, out[4];
        size_t inlen = sizeof in, outlen = sizeof out;
        errno = 0;
        EXPECT_EQ(icv_iconvstr("UTF-8", "UCS-4", in, &inlen, out, &outlen, 0), size_t(-1));
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(std::string(icv_last_error()), stand_in() + ": " + c.reason);
        clear();
    }
    EXPECT_EQ(open_and_convert("UTF-8", "UCS-4"), kDecoy);  // the folder holds nothing now
}

TEST_F(ModuleFiles, ModulesTheLoaderRefusesGiveItsTextOrTheMissingEntryPoint) {
    const struct {
        const char *folder;
        std::string reason;
    } cases[] = {
        {ICV_TEST_LACKING_DIR, "lacks _icv_iconvctl"},
        {ICV_TEST_UNRESOLVED_DIR, "undefined symbol: icv_test_absent"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder);
        set_module_path(c.folder);
        for (int round = 0; round < 2; ++round) {  // the second time from the loader's records
            EXPECT_EQ(open_and_convert("UTF-8", "UCS-4"), kRefused);
            const std::string why = icv_last_error();
            const std::string prefix = std::string(c.folder) + "/" + kModuleFile + ": ";
            EXPECT_EQ(why.substr(0, prefix.size()), prefix) << why;
            EXPECT_NE(why.find(c.reason, prefix.size()), std::string::npos) << why;
            EXPECT_EQ(why.find("/proc/"), std::string::npos) << why;
        }
    }
}

TEST_F(ModuleFiles, LastErrorIsEmptyUnlessAFileWasRefusedAndPerThread) {
    mkfifo(stand_in().c_str(), 0600);
    const std::string refusal = stand_in() + ": not a regular file";
    struct {
        const char *what;
        std::string setting;  // "" leaves the fixture's
        const char *to;
        const char *from;
        std::string error;
    } const steps[] = {
        {"refused file", "", "UTF-8", "UCS-4", refusal},
        {"refused name", "", "UTF-8", "../UCS-4", ""},
        {"refused file again", "", "UTF-8", "UCS-4", refusal},
        {"no module for the pair", "", "UTF-16", "UCS-4", ""},
        {"refused file once more", "", "UTF-8", "UCS-4", refusal},
        {"success", ICV_TEST_DECOY_DIR, "UTF-8", "UCS-4", ""},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        if (!s.setting.empty()) set_module_path(s.setting);
        open_and_convert(s.to, s.from);
        EXPECT_EQ(std::string(icv_last_error()), s.error);
    }
    set_module_path(dir_);
    EXPECT_EQ(open_and_convert("UTF-8", "UCS-4"), kRefused);
    std::string other_thread = "unset";
    std::thread([&other_thread] {
        other_thread = icv_last_error();
        open_and_convert("UTF-8", "TEST-SOURCE");  // absent here: nothing refused
    }).join();
    EXPECT_EQ(other_thread, "");
    EXPECT_EQ(std::string(icv_last_error()), refusal);
}

// The descriptors this process holds on files named like modules.
std::vector<int> module_descriptors() {
    std::vector<int> found;
    for (const auto &e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(e.path(), ec).string();
        if (!ec && target.size() > 3 && target.compare(target.size() - 3, 3, ".so") == 0 &&
            target.find('+') != std::string::npos)
            found.push_back(std::stoi(e.path().filename().string()));
    }
    return found;
}

TEST_F(ModuleFiles, RepeatedLoadsHoldOneDescriptorPerFile) {
    const size_t before = module_descriptors().size();
    for (int i = 0; i < 20; ++i) {
        set_module_path(ICV_TEST_LACKING_DIR);
        EXPECT_EQ(open_and_convert("UTF-8", "UCS-4"), kRefused);
        // A new setting is a new key: the same decoy file, found again.
        set_module_path("/nonexistent/" + std::to_string(i) + ":" ICV_TEST_DECOY_DIR);
        EXPECT_EQ(open_and_convert("UTF-8", "UCS-4"), kDecoy);
    }
    EXPECT_LE(module_descriptors().size(), before + 2);
}

TEST_F(ModuleFiles, EachFileLoadsItsOwnCodeEvenAfterItsDescriptorsWereClosed) {
    set_module_path(ICV_TEST_DECOY_DIR);
    EXPECT_EQ(open_and_convert("UTF-8", "TEST-SOURCE"), kDecoy);
    // A program that closes descriptors it did not open frees their numbers,
    // which the loader still knows the loaded modules by.
    for (int fd : module_descriptors()) close(fd);
    write_file(stand_in(), real_module());  // a copy: a file not loaded yet
    set_module_path(dir_);
    EXPECT_EQ(open_and_convert("UTF-8", "UCS-4"), kReal);
    set_module_path(ICV_TEST_DECOY_DIR);
    EXPECT_EQ(open_and_convert("UTF-8", "UCS-4"), kDecoy);
}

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

TEST_F(ModuleFiles, ListingNamesOnlyFilesAnOpenWouldLoad) {
    for (const char *name :
         {"ucs-4-big-endian+utf-8.so", "UCS-4+UTF-8.so", "UCS-4-BIG-ENDIAN+utf8.so",
          "UTF-8+UCS-4-BIG-ENDIAN.so", "TEST-SOURCE+UTF-8.so"})
        write_file(dir_ + "/" + name, "");
    set_module_path(dir_);
    std::set<std::string> files;
    auto collect = [](const char *from, const char *to, const char *folder, void *arg) {
        static_cast<std::set<std::string> *>(arg)->insert(std::string(folder) + "/" + from + "+" +
                                                          to);
        return 0;
    };
    icv_list_conversions(collect, &files);
    files.erase(files.lower_bound(ICV_TEST_BESIDE_DIR "/"),
                files.lower_bound(ICV_TEST_BESIDE_DIR "0"));
    EXPECT_EQ(files, (std::set<std::string>{dir_ + "/UTF-8+UCS-4-BIG-ENDIAN",
                                            dir_ + "/TEST-SOURCE+UTF-8"}));
}

}  // namespace
