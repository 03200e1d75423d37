// output_sink.h - where icvconv's output goes: standard output, a
// descriptor or device written in place, or a temporary file beside the
// target that replaces it only on success.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace icvconv {

class output_sink {
public:
    // `path` empty: standard output. A path that names an open descriptor
    // (or the file standard output or error is open on) is written through
    // that descriptor, one that is not a regular file in place; otherwise a
    // temporary file is created in the target's folder now, and the target
    // is not touched until commit.
    explicit output_sink(const std::string &path, size_t buffer_size = 1 << 16);
    ~output_sink();  // an uncommitted temporary file is removed
    output_sink(const output_sink &) = delete;
    output_sink &operator=(const output_sink &) = delete;

    // The free part of the buffer, for the converter to write into.
    char *room() { return buffer_.data() + used_; }
    size_t room_size() const { return buffer_.size() - used_; }
    void advance(size_t written) { used_ += written; }
    bool empty() const { return used_ == 0; }

    // True when the output is written in place into the regular file `fd`
    // is open on: reading that file would read what is being written.
    bool writes_into(int fd) const;

    void flush();   // writes the buffer out; throws on a write error
    void commit();  // flush, close, and for a file: rename over the target
    void abandon(); // for a file: remove the temporary; nothing else

private:
    std::string name_;    // as the user gave it, quoted, for messages
    std::string target_;  // the file a temporary replaces; empty when written in place
    std::string temp_;    // temporary file, "" once renamed or removed
    int fd_ = -1;
    std::vector<char> buffer_;
    size_t used_ = 0;

    void open_target(const std::string &path);
    void write_through(int fd);
    void open_in_place(const std::string &path);
    void create_temp(const std::string &target, unsigned mode);
    void close_checked();
};

}  // namespace icvconv
