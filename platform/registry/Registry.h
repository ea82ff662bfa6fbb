#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The console's per-user store of keys and typed values, in place of the registry.
namespace platform::registry {

enum class ValueType {
    kNumber,  // a 32-bit number
    kText,    // UTF-8 text
    kBinary,  // bytes
    kRaw,     // a line this store could not read; kept as it stands, never read as a value
};

struct Value {
    ValueType type = ValueType::kText;
    uint32_t number = 0;
    // The text of a text value, the bytes of a binary one, the right-hand side of a raw line.
    std::string data;
};

// Keys are paths of names joined by "\" ("Software\Quillmere\Quillmere\Settings"); every key
// holds named values. Names of keys and values compare without case (ASCII letters) and keep the
// spelling they were first written with.
//
// Everything lives in one INI-style file: a "[key path]" line per key, then one line per value,
// "name"=dword:0000147a, "name"="text" or "name"=hex:0a,ff. A change rewrites the whole file:
// into a temporary file beside it, flushed to disk, then renamed over the old one, so that a
// crash leaves either the old file or the new one. A missing file reads as empty and is created,
// with its folder, by the first change. Lines that cannot be read are kept as they stand.
//
// Reads see what other Store objects (of this or another process) wrote: the file is read again
// whenever it changed on disk. An object may be used from several threads.
class Store {
public:
    explicit Store(std::string path);

    // $XDG_CONFIG_HOME/Quillmere/registry.ini, with ~/.config for an unset or relative
    // XDG_CONFIG_HOME.
    static std::string DefaultPath();
    // The folder of the console's per-user files: $XDG_CONFIG_HOME/Quillmere (as above).
    static std::string ConfigFolder();

    const std::string& Path() const { return m_path; }

    // Nullopt when the value is missing.
    std::optional<Value> Get(const std::string& key, const std::string& name);
    // Nullopt also when the value has another type.
    std::optional<uint32_t> GetNumber(const std::string& key, const std::string& name);
    std::optional<std::string> GetText(const std::string& key, const std::string& name);
    std::optional<std::string> GetBinary(const std::string& key, const std::string& name);

    // Creates the key (and the file) when missing; false when the file could not be written, in
    // which case the store on disk is unchanged.
    bool Set(const std::string& key, const std::string& name, const Value& value);
    bool SetNumber(const std::string& key, const std::string& name, uint32_t number);
    bool SetText(const std::string& key, const std::string& name, const std::string& text);
    bool SetBinary(const std::string& key, const std::string& name, const std::string& bytes);

    // True when the value existed and the file was rewritten without it.
    bool DeleteValue(const std::string& key, const std::string& name);
    // Removes a key with its values. A key that still has subkeys stays, and so does a missing
    // one: false for both.
    bool DeleteKey(const std::string& key);
    // The key or one below it exists.
    bool KeyExists(const std::string& key);
    // The names of the key's values, in file order.
    std::vector<std::string> ValueNames(const std::string& key);

private:
    struct Entry {
        std::string name;
        Value value;
    };
    struct Section {
        std::string key;
        std::vector<Entry> entries;
    };
    struct FileStamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        int64_t mtimeNs = 0;
        bool operator==(const FileStamp&) const = default;
    };

    // Called with the lock held: reads the file again when it changed on disk.
    void Refresh();
    FileStamp Stamp() const;
    void Parse(const std::string& text);
    std::string Format() const;
    bool WriteFile();
    Section* FindSection(const std::string& key);
    Entry* FindEntry(Section& section, const std::string& name);

    std::string m_path;
    std::mutex m_lock;
    std::vector<Section> m_sections;
    FileStamp m_stamp;
    bool m_loaded = false;
};

// True when the two names are equal without regard to ASCII case.
bool SameName(const std::string& a, const std::string& b);

}  // namespace platform::registry
