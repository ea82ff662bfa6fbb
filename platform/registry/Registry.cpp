/*
 * Keeps a settings file in memory as an ordered list of sections and converts it to and from text.
 * Readers take m_lock, let Refresh parse the file again when its stamp differs, then search the
 * list. Writers take the process-wide mutex first, then m_lock, force a new parse, change the list
 * and have WriteFile replace the file; if that fails, they put the earlier list back. Pointers
 * from FindSection and FindEntry are good only while m_lock is held and the list is not changed.
 */
#include "platform/registry/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/Log.h"

namespace platform::registry {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Every writer of any store in the process; writes are rare and short.
std::mutex& WriteMutex() {
    // Built on the first call, which the language makes thread-safe, so the set-up order of static
    // objects does not matter. Writers take it before m_lock; the reverse order in one place could
    // deadlock two threads.
    static std::mutex mutex;
    return mutex;
}

// Only A to Z change. The bytes of multi-byte UTF-8 characters lie outside that range and pass as
// they are, whatever the locale.
char FoldCase(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Gives 0 to 15, or -1 for other characters, so callers test for a negative result before they
// combine digits.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = FoldCase(c);
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// A quoted text with \\, \", \n, \r, \t and \xhh for the other control characters.
std::string Quote(const std::string& text) {
    std::string out = "\"";
    // The bytes must be unsigned: as a signed char, a UTF-8 byte such as 0xc3 would be negative,
    // pass the "< 0x20" test and give a negative index into kHexDigits.
    for (unsigned char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\x";
                    out += kHexDigits[c >> 4];
                    out += kHexDigits[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Reads a quoted text starting at pos (at the opening quote); pos moves behind the closing one.
bool Unquote(const std::string& line, size_t& pos, std::string& out) {
    if (pos >= line.size() || line[pos] != '"') {
        return false;
    }
    out.clear();
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++pos >= line.size()) {
            return false;
        }
        switch (line[pos]) {
            case '\\':
                out += '\\';
                break;
            case '"':
                out += '"';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'x': {
                // A digit past the end of the line counts as -1. The loop stands on the 'x' here,
                // so pos moves by two to the last digit and the loop's own step passes it: \x0a
                // adds the single byte 10.
                int high = pos + 1 < line.size() ? HexValue(line[pos + 1]) : -1;
                int low = pos + 2 < line.size() ? HexValue(line[pos + 2]) : -1;
                if (high < 0 || low < 0) {
                    return false;
                }
                out += static_cast<char>(high * 16 + low);
                pos += 2;
                break;
            }
            default:
                return false;
        }
    }
    return false;
}

bool ParseNumber(const std::string& text, uint32_t& number) {
    // Eight hex digits fill 32 bits exactly, so the sum below cannot overflow. For "0000148a" it
    // is 4096 + 1024 + 128 + 10 = 5258. On failure number stays as it was.
    if (text.size() != 8) {
        return false;
    }
    uint32_t value = 0;
    for (char c : text) {
        int digit = HexValue(c);
        if (digit < 0) {
            return false;
        }
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    number = value;
    return true;
}

bool ParseBinary(const std::string& text, std::string& bytes) {
    bytes.clear();
    // No bytes at all is a valid value; FormatValue writes it as a bare "hex:".
    if (text.empty()) {
        return true;
    }
    size_t pos = 0;
    while (true) {
        // Two digits must follow at this point, so a trailing comma fails: "0a," leaves pos at 3
        // with nothing behind it, while "0a,ff" ends with pos at 5, the size.
        if (pos + 2 > text.size()) {
            return false;
        }
        int high = HexValue(text[pos]);
        int low = HexValue(text[pos + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes += static_cast<char>(high * 16 + low);
        pos += 2;
        if (pos == text.size()) {
            return true;
        }
        if (text[pos] != ',') {
            return false;
        }
        ++pos;
    }
}

// The right-hand side of a value line as a value; raw when it is none of the three forms.
Value ParseValue(const std::string& text) {
    Value value;
    // The prefixes are matched with case, the digits without. A form that fails falls through to
    // the next, and bytes that ParseBinary collected before failing are overwritten: "hex:0a,zz"
    // ends as a raw value with its full text.
    if (text.rfind("dword:", 0) == 0 && ParseNumber(text.substr(6), value.number)) {
        value.type = ValueType::kNumber;
        return value;
    }
    if (text.rfind("hex:", 0) == 0 && ParseBinary(text.substr(4), value.data)) {
        value.type = ValueType::kBinary;
        return value;
    }
    size_t pos = 0;
    // The closing quote must end the text. Something like "a"b becomes raw instead, so that the
    // part behind the quote is not lost in the next rewrite.
    if (Unquote(text, pos, value.data) && pos == text.size()) {
        value.type = ValueType::kText;
        return value;
    }
    value.type = ValueType::kRaw;
    value.data = text;
    return value;
}

std::string FormatValue(const Value& value) {
    switch (value.type) {
        case ValueType::kNumber: {
            std::string text = "dword:";
            // Writes the leading zeros too, because ParseNumber accepts no other length than
            // eight. The shift has to be signed: the loop ends when it goes from 0 to -4.
            for (int shift = 28; shift >= 0; shift -= 4) {
                text += kHexDigits[(value.number >> shift) & 15];
            }
            return text;
        }
        case ValueType::kBinary: {
            std::string text = "hex:";
            for (size_t i = 0; i < value.data.size(); ++i) {
                unsigned char c = static_cast<unsigned char>(value.data[i]);
                if (i > 0) {
                    text += ',';
                }
                text += kHexDigits[c >> 4];
                text += kHexDigits[c & 15];
            }
            return text;
        }
        case ValueType::kText:
            return Quote(value.data);
        case ValueType::kRaw:
            break;
    }
    return value.data;
}

// The key path without surrounding blanks and backslashes, runs of backslashes as one.
std::string NormalKey(const std::string& key) {
    std::string out;
    for (char c : key) {
        if (c == '\\' && (out.empty() || out.back() == '\\')) {
            continue;
        }
        out += c;
    }
    while (!out.empty() && (out.back() == '\\' || out.back() == ' ')) {
        out.pop_back();
    }
    size_t start = out.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : out.substr(start);
}

bool IsBelow(const std::string& key, const std::string& parent) {
    // The size test comes first to keep the index inside key, and it asks for at least one
    // character behind the backslash. Below Q\Layout there is Q\Layout\Pane, but not
    // Q\Layout-Bar0, which has '-' where the backslash must be.
    return key.size() > parent.size() + 1 && key[parent.size()] == '\\' &&
           SameName(key.substr(0, parent.size()), parent);
}

bool WriteAll(int fd, const std::string& data) {
    size_t written = 0;
    // write may take only part of the data, so the loop goes on from where it stopped and repeats
    // a call that a signal interrupted. A result of 0 counts as failure, since repeating it could
    // go on forever.
    while (written < data.size()) {
        ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

std::string ConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const char* home = std::getenv("HOME");
    // A std::string must not be built from a null pointer, so a missing HOME counts as empty and
    // gives "/.config".
    return std::string(home != nullptr ? home : "") + "/.config";
}

// Creates the folders of the path that are missing, each 0700: the settings hold the sealed
// password and the secret store's key beside them. Folders that exist keep their mode.
bool CreatePrivateFolders(const std::filesystem::path& folder, std::error_code& error) {
    error.clear();
    // Ends the recursion at a folder that exists, or at the empty parent of a relative path. For
    // a/b/c with only a present, the calls climb to a, then make a/b and a/b/c on the way back.
    if (folder.empty() || std::filesystem::is_directory(folder, error)) {
        return !error;
    }
    // The root is its own parent; without the comparison the recursion could go on there without
    // end.
    if (folder.has_parent_path() && folder.parent_path() != folder &&
        !CreatePrivateFolders(folder.parent_path(), error)) {
        return false;
    }
    // Another process may make the folder between the check above and this call, so EEXIST is no
    // failure. The umask can only take bits away from 0700.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error.assign(errno, std::generic_category());
        return false;
    }
    return true;
}

}  // namespace

bool SameName(const std::string& a, const std::string& b) {
    // Folding never changes a length, so names of different sizes cannot match. Letters outside
    // ASCII have to agree byte for byte.
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) {
            return false;
        }
    }
    return true;
}

Store::Store(std::string path) : m_path(std::move(path)) {}

std::string Store::ConfigFolder() {
    return ConfigHome() + "/Quillmere";
}

std::string Store::DefaultPath() {
    return ConfigFolder() + "/registry.ini";
}

// A missing file gives the default stamp, so two checks in a row without a file compare equal. The
// inode helps to tell two files of the same size and time apart, as every write puts a new file in
// place.
Store::FileStamp Store::Stamp() const {
    FileStamp stamp;
    struct stat st {};
    if (::stat(m_path.c_str(), &st) == 0) {
        stamp.exists = true;
        stamp.device = st.st_dev;
        stamp.inode = st.st_ino;
        stamp.size = st.st_size;
        stamp.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    return stamp;
}

void Store::Refresh() {
    // Taken before the file is opened and kept as m_stamp: if the file is replaced during the
    // read, the next call finds another stamp and reads again. A stamp taken after the read could
    // hide that change.
    FileStamp stamp = Stamp();
    if (m_loaded && stamp == m_stamp) {
        return;
    }
    std::string text;
    if (stamp.exists) {
        int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char buffer[8192];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
                if (n > 0) {
                    text.append(buffer, static_cast<size_t>(n));
                }
            }
            ::close(fd);
        } else {
            FILE_LOG(logWARNING) << "Cannot read the settings file " << m_path << ": "
                                 << strerror(errno);
        }
    }
    Parse(text);
    m_stamp = stamp;
    m_loaded = true;
}

void Store::Parse(const std::string& text) {
    m_sections.clear();
    // Points into m_sections, whose growth can move the elements. It is set anew at each heading,
    // the only place in this loop where the vector grows.
    Section* current = nullptr;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        // Lets a file with CRLF line ends read the same as one with plain newlines.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // These lines are not stored, so a rewrite leaves them out. The opening line that Format
        // writes starts with ';' and therefore does not pile up.
        if (line.empty() || line[0] == ';' || line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            // The last bracket closes the heading, so a key may itself contain ']'. Without one,
            // the rest of the line is the key.
            size_t close = line.rfind(']');
            std::string key =
                NormalKey(line.substr(1, close == std::string::npos ? close : close - 1));
            // A heading that appears again continues the earlier section, so a key has one section
            // only.
            current = FindSection(key);
            if (current == nullptr) {
                m_sections.push_back(Section{key, {}});
                current = &m_sections.back();
            }
            continue;
        }
        if (current == nullptr) {
            continue;  // a value outside every key cannot be reached by any name
        }
        Entry entry;
        size_t pos = 0;
        // The '=' must follow the closing quote directly. A line such as "Port"=dword:zz still
        // gets its name, with a raw value, so a later Set can replace it.
        if (Unquote(line, pos, entry.name) && pos < line.size() && line[pos] == '=') {
            entry.value = ParseValue(line.substr(pos + 1));
        } else {
            // Not even a name: kept under an empty name, which no name matches.
            entry.value.type = ValueType::kRaw;
            entry.value.data = line;
        }
        // A repeated name changes the first entry, which keeps its place and spelling: "Dup" with
        // 1 and then 2 leaves one entry holding 2. Nameless lines are not merged.
        if (!entry.name.empty() && FindEntry(*current, entry.name) != nullptr) {
            FindEntry(*current, entry.name)->value = entry.value;  // the last line wins
        } else {
            current->entries.push_back(std::move(entry));
        }
    }
}

std::string Store::Format() const {
    std::string text =
        "; Quillmere per-user settings. Written by the console; edit only while it "
        "is not running.\n";
    for (const Section& section : m_sections) {
        text += "\n[" + section.key + "]\n";
        for (const Entry& entry : section.entries) {
            // A nameless entry holds the whole line in its data, so it goes out without quotes or
            // '='.
            if (entry.name.empty()) {
                text += entry.value.data + "\n";
            } else {
                text += Quote(entry.name) + "=" + FormatValue(entry.value) + "\n";
            }
        }
    }
    return text;
}

// Callers hold both mutexes and have already changed m_sections. On false the file at m_path has
// not been replaced, and undoing the change in memory is left to them.
bool Store::WriteFile() {
    namespace fs = std::filesystem;
    const fs::path target(m_path);
    std::error_code error;
    if (target.has_parent_path()) {
        if (!CreatePrivateFolders(target.parent_path(), error)) {
            FILE_LOG(logWARNING) << "Cannot create the settings folder "
                                 << target.parent_path().string() << ": " << error.message();
            return false;
        }
    }
    // It lies in the same folder because rename cannot cross file systems. The process id keeps
    // processes apart, and WriteMutex the threads within one.
    const std::string temp = m_path + ".tmp" + std::to_string(::getpid());
    // O_TRUNC empties a leftover of the same name. The rename carries this file's mode over to the
    // store.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        FILE_LOG(logWARNING) << "Cannot write the settings file " << temp << ": "
                             << strerror(errno);
        return false;
    }
    // The data has to be on disk before the rename; otherwise a power failure could leave the new
    // name on an incomplete file.
    const bool written = WriteAll(fd, Format()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temp.c_str(), m_path.c_str()) != 0) {
        FILE_LOG(logWARNING) << "Cannot write the settings file " << m_path << ": "
                             << strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself reaches the disk with its folder.
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
    // The new file is already in place here, so failing to open the folder does not make the write
    // a failure.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    // m_sections already holds what was written, so taking the new stamp spares the next read from
    // parsing it again.
    m_stamp = Stamp();
    return true;
}

Store::Section* Store::FindSection(const std::string& key) {
    for (Section& section : m_sections) {
        if (SameName(section.key, key)) {
            return &section;
        }
    }
    return nullptr;
}

Store::Entry* Store::FindEntry(Section& section, const std::string& name) {
    for (Entry& entry : section.entries) {
        // Skipping nameless entries means that an empty name from a caller finds nothing.
        if (!entry.name.empty() && SameName(entry.name, name)) {
            return &entry;
        }
    }
    return nullptr;
}

std::optional<Value> Store::Get(const std::string& key, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_lock);
    Refresh();
    Section* section = FindSection(NormalKey(key));
    Entry* entry = section != nullptr ? FindEntry(*section, name) : nullptr;
    if (entry == nullptr) {
        return std::nullopt;
    }
    // Returns a copy, since the entry may be gone once the lock is released and another thread
    // refreshes.
    return entry->value;
}

// Takes no lock of its own: Get does, and one thread cannot lock a std::mutex twice.
std::optional<uint32_t> Store::GetNumber(const std::string& key, const std::string& name) {
    std::optional<Value> value = Get(key, name);
    if (!value || value->type != ValueType::kNumber) {
        return std::nullopt;
    }
    return value->number;
}

std::optional<std::string> Store::GetText(const std::string& key, const std::string& name) {
    std::optional<Value> value = Get(key, name);
    if (!value || value->type != ValueType::kText) {
        return std::nullopt;
    }
    return value->data;
}

std::optional<std::string> Store::GetBinary(const std::string& key, const std::string& name) {
    std::optional<Value> value = Get(key, name);
    if (!value || value->type != ValueType::kBinary) {
        return std::nullopt;
    }
    return value->data;
}

bool Store::Set(const std::string& key, const std::string& name, const Value& value) {
    const std::string normal = NormalKey(key);
    // Format would write an entry without a name as a bare line, and raw data goes out without
    // quoting, so neither could be relied on to read back as the value that was set.
    if (normal.empty() || name.empty() || value.type == ValueType::kRaw) {
        return false;
    }
    std::lock_guard<std::mutex> writers(WriteMutex());
    std::lock_guard<std::mutex> lock(m_lock);
    // Another process's writer waits for this one (and this one for it).
    const std::string lockPath = m_path + ".lock";
    std::error_code ignored;
    // The lock file needs its folder before WriteFile runs. An error is ignored here because
    // WriteFile tries again and reports it.
    CreatePrivateFolders(std::filesystem::path(m_path).parent_path(), ignored);
    // The lock is on a file of its own because each write replaces the store's inode, and a lock
    // on the old one would not stop a process that opens the new one.
    int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd >= 0) {
        ::flock(lockFd, LOCK_EX);
    }
    // Forces a read even if the stamp looks unchanged. It comes after the locks, so the change is
    // made to the latest content and does not undo another writer's.
    m_loaded = false;
    Refresh();
    const std::vector<Section> before = m_sections;
    Section* section = FindSection(normal);
    if (section == nullptr) {
        m_sections.push_back(Section{normal, {}});
        section = &m_sections.back();
    }
    if (Entry* entry = FindEntry(*section, name)) {
        entry->value = value;
    } else {
        section->entries.push_back(Entry{name, value});
    }
    const bool ok = WriteFile();
    if (!ok) {
        m_sections = before;
    }
    // Closing the descriptor releases the lock. The lock file stays, as removing it could let two
    // processes hold locks on different files.
    if (lockFd >= 0) {
        ::close(lockFd);
    }
    return ok;
}

bool Store::SetNumber(const std::string& key, const std::string& name, uint32_t number) {
    Value value;
    value.type = ValueType::kNumber;
    value.number = number;
    return Set(key, name, value);
}

bool Store::SetText(const std::string& key, const std::string& name, const std::string& text) {
    Value value;
    value.type = ValueType::kText;
    value.data = text;
    return Set(key, name, value);
}

bool Store::SetBinary(const std::string& key, const std::string& name, const std::string& bytes) {
    Value value;
    value.type = ValueType::kBinary;
    value.data = bytes;
    return Set(key, name, value);
}

bool Store::DeleteValue(const std::string& key, const std::string& name) {
    std::lock_guard<std::mutex> writers(WriteMutex());
    std::lock_guard<std::mutex> lock(m_lock);
    m_loaded = false;
    Refresh();
    Section* section = FindSection(NormalKey(key));
    if (section == nullptr) {
        return false;
    }
    // Copying does not move the elements, so section stays valid. After an erase this copy is what
    // brings the value back if the write fails.
    const std::vector<Section> before = m_sections;
    for (auto it = section->entries.begin(); it != section->entries.end(); ++it) {
        if (!it->name.empty() && SameName(it->name, name)) {
            // The iterator is invalid from here on, and both ways out return at once. A section
            // that loses its last value stays, so its key still exists.
            section->entries.erase(it);
            if (WriteFile()) {
                return true;
            }
            m_sections = before;
            return false;
        }
    }
    return false;
}

bool Store::DeleteKey(const std::string& key) {
    const std::string normal = NormalKey(key);
    std::lock_guard<std::mutex> writers(WriteMutex());
    std::lock_guard<std::mutex> lock(m_lock);
    m_loaded = false;
    Refresh();
    // Subkeys are looked for before anything changes. A key known only through its subkeys has no
    // section of its own and is refused here as well.
    for (const Section& section : m_sections) {
        if (IsBelow(section.key, normal)) {
            return false;
        }
    }
    const std::vector<Section> before = m_sections;
    for (auto it = m_sections.begin(); it != m_sections.end(); ++it) {
        if (SameName(it->key, normal)) {
            m_sections.erase(it);
            if (WriteFile()) {
                return true;
            }
            m_sections = before;
            return false;
        }
    }
    return false;
}

bool Store::KeyExists(const std::string& key) {
    const std::string normal = NormalKey(key);
    std::lock_guard<std::mutex> lock(m_lock);
    Refresh();
    for (const Section& section : m_sections) {
        // A parent counts even without a section of its own: a value set under A\B\C makes A and
        // A\B exist too.
        if (SameName(section.key, normal) || IsBelow(section.key, normal)) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> Store::ValueNames(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_lock);
    Refresh();
    std::vector<std::string> names;
    if (Section* section = FindSection(NormalKey(key))) {
        for (const Entry& entry : section->entries) {
            // Named values that could not be parsed are listed too; only lines without a name are
            // left out. A missing key gives an empty list.
            if (!entry.name.empty()) {
                names.push_back(entry.name);
            }
        }
    }
    return names;
}

}  // namespace platform::registry
