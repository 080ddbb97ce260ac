#include "platform/files.h"

#include "base/hash.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::platform {

namespace {

Error os_error(int err) {
    return Error(std::strerror(err));
}

// Closes a descriptor on every path out.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor over to the caller.
    int release() { return std::exchange(fd_, -1); }
    // Closes now and reports the error close() found (a delayed write error on some filesystems).
    int close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

int write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

int fsync_retry(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// The step of a whole-file write that failed.
enum class Step { Create, Write, Replace };

// Writes and flushes the temporary file, with the permission bits `mode` when given; 0 or the
// errno of the step that failed, which `step` names.
int write_temp(const std::filesystem::path& temp, std::span<const uint8_t> bytes,
               std::optional<mode_t> mode, Step& step) {
    step = Step::Create;
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd.get() < 0) return errno;
    step = Step::Write;
    // A filesystem without Unix permissions refuses the change; the file is still written.
    if (mode) (void)::fchmod(fd.get(), *mode);
    if (int err = write_all(fd.get(), bytes.data(), bytes.size())) return err;
    if (int err = fsync_retry(fd.get())) return err;
    return fd.close();
}

// Makes the rename itself durable. Filesystems that cannot sync a folder say EINVAL; that is no
// failure of the write.
int sync_folder(const std::filesystem::path& folder) {
    Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    int err = fsync_retry(fd.get());
    return err == EINVAL ? 0 : err;
}

// sync_folder after a file got its name: a failure is only a warning, as the file is in place.
void sync_folder_or_warn(const std::filesystem::path& folder) {
    if (int err = sync_folder(folder)) {
        fmt::print(stderr, "warning: {}\n",
                   os_error(err).context(fmt::format(
                       "syncing {}", folder.empty() ? std::string(".") : folder.string())));
    }
}

// The file a chain of symbolic links at `path` leads to (`path` itself when it is no link). The
// end need not exist.
Result<std::filesystem::path> follow_links(std::filesystem::path path) {
    for (int hops = 0; hops < 40; hops++) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string to(size_t(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
        if (n < 0) return os_error(errno);
        to.resize(size_t(n));
        std::filesystem::path next(to);
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return os_error(ELOOP);
}

// The permission bits of the regular file at `path`, if one is there (a link is no file here).
std::optional<mode_t> file_mode(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return st.st_mode & 07777;
}

// A temporary's name, "{part}.{pid}-{n}.tmp", split: `part` is the target's name, or its
// shortened form when the whole would not fit the folder.
struct TemporaryName {
    std::string_view part;
    pid_t pid = 0;
};

std::optional<TemporaryName> parse_temporary(std::string_view name) {
    constexpr std::string_view END = ".tmp";
    if (name.size() <= END.size() || name.substr(name.size() - END.size()) != END) {
        return std::nullopt;
    }
    std::string_view rest = name.substr(0, name.size() - END.size());
    const size_t dash = rest.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const size_t dot = rest.rfind('.', dash);
    if (dot == std::string_view::npos || dot == 0 || dash == dot + 1 || dash + 1 == rest.size()) {
        return std::nullopt;
    }
    for (char c : rest.substr(dot + 1, dash - dot - 1)) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    for (char c : rest.substr(dash + 1)) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    pid_t pid = 0;
    const char* first = rest.data() + dot + 1;
    if (std::from_chars(first, rest.data() + dash, pid).ec != std::errc() || pid <= 0) {
        return std::nullopt;
    }
    return TemporaryName{rest.substr(0, dot), pid};
}

// A target name too long to take the temporary's ending keeps its start and its last KEPT_END
// bytes, with "~" and a hash of the whole name between them: "{start}~{hash}{end}".
constexpr size_t KEPT_END = 16;
constexpr size_t HASH_MARK = 17; // "~" and 16 hex digits

std::string name_hash(std::string_view name) {
    return fmt::format("~{:016x}", fnv1a_64(name));
}

std::string shortened_name(std::string_view name, size_t start) {
    std::string out(name.substr(0, start));
    out += name_hash(name);
    out += name.substr(name.size() - KEPT_END);
    return out;
}

// Whether a temporary's `part` belongs to the target `name`: the name itself or its shortened
// form.
bool part_of(std::string_view part, std::string_view name) {
    if (part == name) return true;
    if (name.size() <= KEPT_END || part.size() < HASH_MARK + KEPT_END) return false;
    const size_t start = part.size() - HASH_MARK - KEPT_END;
    return start < name.size() - KEPT_END && part == shortened_name(name, start);
}

// The name a shortened `part` shows of its target (its start and end joined); none when `part`
// has no hash mark.
std::optional<std::string> shown_name(std::string_view part) {
    if (part.size() < HASH_MARK + KEPT_END) return std::nullopt;
    const size_t mark = part.size() - HASH_MARK - KEPT_END;
    if (part[mark] != '~') return std::nullopt;
    for (char c : part.substr(mark + 1, HASH_MARK - 1)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    std::string out(part.substr(0, mark));
    out += part.substr(part.size() - KEPT_END);
    return out;
}

// The longest file name the folder takes.
size_t name_max(const std::filesystem::path& folder) {
    const long n = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return n > 0 ? size_t(n) : 255;
}

// Removes the entry `name` of the folder open as `dir_fd` when it is a regular file and its
// writer `pid` has ended (this process's own are kept).
bool remove_if_ended(int dir_fd, const char* name, pid_t pid) {
    if (pid == ::getpid()) return false;
    // Alive, or alive under another user (EPERM): the write may still be going on.
    if (::kill(pid, 0) == 0 || errno != ESRCH) return false;
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    return ::unlinkat(dir_fd, name, 0) == 0;
}

// Removes the stale temporaries of the folder whose part `matches` accepts.
template <typename Match>
size_t remove_stale_matching(const std::filesystem::path& folder, const Match& matches) {
    const std::string where = folder.empty() ? std::string(".") : folder.string();
    DIR* dir = ::opendir(where.c_str());
    if (!dir) return 0;
    size_t removed = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::optional<TemporaryName> temp = parse_temporary(e->d_name);
        if (temp && matches(temp->part) && remove_if_ended(::dirfd(dir), e->d_name, temp->pid)) {
            removed++;
        }
    }
    ::closedir(dir);
    return removed;
}

// Whether `part` is a target name `ours` accepts, or the shortened form of one.
bool part_accepted(std::string_view part, const TargetFilter& ours) {
    if (ours(part)) return true;
    const std::optional<std::string> shown = shown_name(part);
    return shown && ours(*shown);
}

} // namespace

size_t remove_stale_temporaries(const std::filesystem::path& folder, std::string_view target_name) {
    return remove_stale_matching(folder, [&](std::string_view part) {
        return target_name.empty() || part_of(part, target_name);
    });
}

size_t remove_stale_temporaries_if(const std::filesystem::path& folder, const TargetFilter& ours) {
    return remove_stale_matching(folder,
                                 [&](std::string_view part) { return part_accepted(part, ours); });
}

bool remove_if_stale_temporary(const std::filesystem::path& folder, std::string_view name,
                               const TargetFilter& ours) {
    const std::optional<TemporaryName> temp = parse_temporary(name);
    if (!temp || !part_accepted(temp->part, ours)) return false;
    const std::string where = folder.empty() ? std::string(".") : folder.string();
    const int dir_fd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return false;
    const bool removed = remove_if_ended(dir_fd, std::string(name).c_str(), temp->pid);
    ::close(dir_fd);
    return removed;
}

Result<bool> keep_aside(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::link(from.c_str(), to.c_str()) == 0) return true;
    int err = errno;
    if (err == EEXIST) return false;
    if (err == ENOENT) return os_error(err);
    // No second names on this filesystem (or not for this file): move it instead, in one step
    // that never replaces what has the name meanwhile. Where the filesystem cannot promise that,
    // nothing is moved.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    err = errno;
    if (err == EEXIST) return false;
    return os_error(err);
}

Result<bool> write_new_file(const std::filesystem::path& target, std::span<const uint8_t> bytes) {
    const std::filesystem::path temp = atomic_temp_path(target);
    Step step{};
    if (int err = write_temp(temp, bytes, std::nullopt, step)) {
        ::unlink(temp.c_str());
        return os_error(err).context(fmt::format("writing {}", target.string()));
    }
    // The whole file gets its name in one step that never replaces.
    Result<bool> named = keep_aside(temp, target);
    ::unlink(temp.c_str()); // its first name; already gone when it was moved
    if (!named)
        return std::move(named).error().context(fmt::format("creating {}", target.string()));
    if (*named) sync_folder_or_warn(target.parent_path());
    return *named;
}

bool is_other_name(const std::filesystem::path& name, const std::filesystem::path& file) {
    struct stat at_name {
    }, at_file{};
    if (::lstat(name.c_str(), &at_name) != 0 || !S_ISREG(at_name.st_mode)) return false;
    if (::stat(file.c_str(), &at_file) != 0) return false;
    return at_name.st_dev == at_file.st_dev && at_name.st_ino == at_file.st_ino;
}

Result<std::optional<FileIdentity>> file_identity(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<FileIdentity>();
        return os_error(errno);
    }
    return std::optional<FileIdentity>(FileIdentity{
        uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
        int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, S_ISREG(st.st_mode)});
}

std::filesystem::path numbered_name(const std::filesystem::path& file, int number,
                                    std::string_view ending) {
    std::filesystem::path out = file;
    out += number == 1 ? std::string(ending) : fmt::format(".{}{}", number, ending);
    return out;
}

Result<KeptUnder> keep_under_free_name(const std::filesystem::path& file,
                                       const std::function<std::filesystem::path(int)>& name,
                                       int most) {
    for (int n = 1; n <= most; n++) {
        const std::filesystem::path at = name(n);
        Result<bool> kept = keep_aside(file, at);
        if (!kept) return std::move(kept).error().context(fmt::format("keeping {}", at.string()));
        if (*kept) return KeptUnder{at, true};
        if (is_other_name(at, file)) return KeptUnder{at, false};
    }
    return Error(fmt::format("every name up to {} is taken", name(most).filename().string()))
        .context(fmt::format("keeping {}", file.string()));
}

Result<void> write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return os_error(errno);
    if (int err = write_all(fd.get(), bytes.data(), bytes.size())) return os_error(err);
    if (int err = fd.close()) return os_error(err);
    return {};
}

namespace {

// Opens the regular file at `path` for reading, never waiting on a pipe in its place.
Result<int> open_regular(const std::filesystem::path& path, struct stat& st, bool* missing) {
    if (missing) *missing = false;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        if (missing) *missing = errno == ENOENT;
        return os_error(errno);
    }
    if (::fstat(fd.get(), &st) != 0) return os_error(errno);
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    if (!S_ISREG(st.st_mode)) return Error("not a regular file");
    return fd.release();
}

// Fills `out` from offset `at`; a file that shrank meanwhile leaves it shorter. 0 or the errno.
int read_at(int fd, std::vector<uint8_t>& out, uint64_t at) {
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t r = ::pread(fd, out.data() + got, out.size() - got, off_t(at + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (r == 0) break;
        got += size_t(r);
    }
    out.resize(got);
    return 0;
}

} // namespace

Result<FileHead> read_file_head(const std::filesystem::path& path, size_t max_bytes,
                                bool* missing) {
    struct stat st {};
    Result<int> opened = open_regular(path, st, missing);
    if (!opened) return std::move(opened).error();
    Fd fd(*opened);
    FileHead head;
    head.size = static_cast<uint64_t>(st.st_size);
    head.bytes.resize(static_cast<size_t>(std::min<uint64_t>(head.size, max_bytes)));
    if (int err = read_at(fd.get(), head.bytes, 0)) return os_error(err);
    return head;
}

Result<FileEnds> read_file_ends(const std::filesystem::path& path, size_t head_bytes,
                                size_t tail_bytes, bool* missing) {
    struct stat st {};
    Result<int> opened = open_regular(path, st, missing);
    if (!opened) return std::move(opened).error();
    Fd fd(*opened);
    FileEnds ends;
    ends.size = uint64_t(st.st_size);
    ends.modified_ns = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    ends.head.resize(size_t(std::min<uint64_t>(ends.size, head_bytes)));
    if (int err = read_at(fd.get(), ends.head, 0)) return os_error(err);
    const uint64_t tail = std::min<uint64_t>(ends.size, tail_bytes);
    ends.tail.resize(size_t(tail));
    if (int err = read_at(fd.get(), ends.tail, ends.size - tail)) return os_error(err);
    return ends;
}

std::filesystem::path atomic_temp_path(const std::filesystem::path& target) {
    static std::atomic<uint64_t> serial{0};
    uint64_t n = serial.fetch_add(1, std::memory_order_relaxed);
    const std::string ending = fmt::format(".{}-{}.tmp", ::getpid(), n);
    const std::string name = target.filename().native();
    const size_t limit = name_max(target.parent_path());
    std::filesystem::path temp = target;
    if (name.size() + ending.size() > limit && name.size() > KEPT_END) {
        // Fits the folder wherever the target's own name fits.
        const size_t fixed = ending.size() + HASH_MARK + KEPT_END;
        const size_t start = limit > fixed ? limit - fixed : 0;
        if (start < name.size() - KEPT_END) temp.replace_filename(shortened_name(name, start));
    }
    temp += ending;
    return temp;
}

bool same_output(const std::filesystem::path& path, std::FILE* stream) {
    struct stat by_path {
    }, open{};
    if (::stat(path.c_str(), &by_path) != 0 || ::fstat(::fileno(stream), &open) != 0) return false;
    if (!S_ISFIFO(open.st_mode) && !S_ISREG(open.st_mode)) return false;
    return by_path.st_dev == open.st_dev && by_path.st_ino == open.st_ino;
}

bool one_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {
    }, sb{};
    const bool a_there = ::stat(a.c_str(), &sa) == 0;
    const int a_err = errno;
    const bool b_there = ::stat(b.c_str(), &sb) == 0;
    const int b_err = errno;
    if (a_there && b_there) {
        return S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) && sa.st_dev == sb.st_dev &&
               sa.st_ino == sb.st_ino;
    }
    if (a_there || b_there || a_err != ENOENT || b_err != ENOENT) return false;
    // Neither is there yet: the places they would be made, through links that lead nowhere yet
    // and folders reached by links, absolute and without "." or "..".
    const auto place = [](const std::filesystem::path& p) -> std::optional<std::filesystem::path> {
        std::error_code ec;
        const std::filesystem::path whole = std::filesystem::absolute(p, ec);
        if (ec) return std::nullopt;
        Result<std::filesystem::path> end = follow_links(whole);
        if (!end) return std::nullopt;
        std::filesystem::path out = std::filesystem::weakly_canonical(*end, ec);
        if (ec) return std::nullopt;
        return out;
    };
    const std::optional<std::filesystem::path> pa = place(a), pb = place(b);
    return pa && pb && *pa == *pb;
}

namespace {

// write_atomic_with, telling which step failed.
Result<void> replace_file(const std::filesystem::path& link_or_target,
                          std::span<const uint8_t> bytes,
                          const std::function<void(const std::filesystem::path&)>& before_rename,
                          AtLink at_link, Step& step) {
    step = Step::Create;
    std::filesystem::path target = link_or_target;
    if (at_link == AtLink::Follow) {
        Result<std::filesystem::path> followed = follow_links(link_or_target);
        if (!followed) {
            return std::move(followed).error().context(
                fmt::format("following {}", link_or_target.string()));
        }
        target = std::move(*followed);
    }
    const std::filesystem::path folder = target.parent_path();
    remove_stale_temporaries(folder, target.filename().native());
    std::filesystem::path temp = atomic_temp_path(target);
    // Failures name the file the player knows, never the temporary.
    if (int err = write_temp(temp, bytes, file_mode(target), step)) {
        ::unlink(temp.c_str());
        return os_error(err).context(fmt::format("writing {}", link_or_target.string()));
    }
    if (before_rename) before_rename(temp);
    step = Step::Replace;
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return os_error(err).context(fmt::format("replacing {}", link_or_target.string()));
    }
    // The new file is in place; only its survival of a power cut is in doubt.
    sync_folder_or_warn(folder);
    return {};
}

} // namespace

Result<void>
write_atomic_with(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                  const std::function<void(const std::filesystem::path&)>& before_rename,
                  AtLink at_link) {
    Step step{};
    return replace_file(target, bytes, before_rename, at_link, step);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<OutputFile> OutputFile::open(const std::filesystem::path& path) {
    OutputFile out;
    out.path_ = path;
    struct stat st {};
    // Missing, or not to be looked at: the atomic write tells why it cannot be made.
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return out;
    if (S_ISDIR(st.st_mode)) return out.failed(EISDIR, "creating");
    // Not blocking on the open: a pipe nobody reads would wait for ever.
    Fd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENXIO && S_ISFIFO(st.st_mode)) {
            return Error("no reader").context(fmt::format("opening {}", path.string()));
        }
        return out.failed(errno, "opening");
    }
    // A reader is there; from now on the writes wait for it to take the bytes.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return out.failed(errno, "opening");
    }
    out.fd_ = fd.release();
    return out;
}

Result<void> OutputFile::write(std::span<const uint8_t> bytes) {
    if (fd_ < 0) {
        Step step{};
        Result<void> r = replace_file(path_, bytes, nullptr, AtLink::Follow, step);
        if (r) return r;
        const std::string_view name = step == Step::Create  ? "creating"
                                      : step == Step::Write ? "writing"
                                                            : "replacing";
        return Error(r.error().root()).context(fmt::format("{} {}", name, path_.string()));
    }
    Fd fd(std::exchange(fd_, -1));
    if (int err = write_all(fd.get(), bytes.data(), bytes.size())) return failed(err, "writing");
    if (int err = fd.close()) return failed(err, "writing");
    return {};
}

Error OutputFile::failed(int err, std::string_view step) const {
    return os_error(err).context(fmt::format("{} {}", step, path_.string()));
}

Result<void> write_atomic(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                          AtLink at_link) {
    return write_atomic_with(target, bytes, nullptr, at_link);
}

Result<void> write_atomic(const std::filesystem::path& target, std::string_view text,
                          AtLink at_link) {
    return write_atomic_with(target, {reinterpret_cast<const uint8_t*>(text.data()), text.size()},
                             nullptr, at_link);
}

} // namespace orv::platform
