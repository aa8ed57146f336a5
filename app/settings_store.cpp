#include "app/settings_store.h"

#include "app/settings_text.h"
#include "platform/platform.h"

#include <algorithm>
#include <iterator>

namespace
{
// Longer than any system's tick of the clock that stamps files.
constexpr int64_t kSameTickNs = 2000000000;

// A line's value in `kept`, in the room it has if it has a value already.
void keepValue(std::optional<std::string>& kept, const SettingsLine& line)
{
    if (!kept)
        kept.emplace();
    kept->assign(line.value);
}

std::string joinedPath(const std::vector<std::string>& groups)
{
    std::string path;
    for (const std::string& group : groups)
        path += "/" + group;
    return path;
}

} // namespace

SettingsFileStore::SettingsFileStore(const wxString& appName, const wxString& vendorName,
                                     const wxString& writeTo)
    : wxConfigBase(appName, vendorName), m_root(new Group), m_file(writeTo)
{
}

SettingsFileStore::~SettingsFileStore() = default;

SettingsFileStore::Group* SettingsFileStore::group(const std::vector<std::string>& path,
                                                   bool make) const
{
    Group* at = m_root.get();
    for (const std::string& name : path)
    {
        const std::string folded = foldedName(name);
        auto found = at->groups.find(folded);
        if (found == at->groups.end())
        {
            if (!make)
                return nullptr;
            found = at->groups.emplace(folded, std::make_unique<Group>()).first;
            found->second->name = name;
        }
        at = found->second.get();
    }
    return at;
}

SettingsFileStore::Place SettingsFileStore::placeOf(const wxString& key) const
{
    const std::string text = key.utf8_string();
    std::vector<std::string> parts =
        settingsPath(key.StartsWith("/") ? text : m_path.utf8_string() + "/" + text);
    Place place;
    if (!key.empty() && !parts.empty() && !key.EndsWith("/"))
    {
        place.name = parts.back();
        parts.pop_back();
    }
    place.group = std::move(parts);
    return place;
}

const SettingsFileStore::Entry* SettingsFileStore::entry(const wxString& key) const
{
    const Place place = placeOf(key);
    const Group* in = place.name.empty() ? nullptr : group(place.group, false);
    if (!in)
        return nullptr;
    const auto found = in->entries.find(foldedName(place.name));
    return found == in->entries.end() || !found->second.present ? nullptr : &found->second;
}

SettingsFileStore::Notes SettingsFileStore::addFile(bool perUser,
                                                    const std::function<void(const Pour&)>& read)
{
    Notes notes;
    const auto note = [&](SettingsNote::Kind kind, size_t line, const std::string& key = {}) {
        if (notes.count++ < kKeptNotes)
            notes.first.push_back({kind, line, key});
    };
    std::vector<Entry*> repeated; // set on more than one line of this file
    std::vector<Entry*> set;      // set here at all
    std::string folded;           // a line's key, in room made once
    const Group* lastGroup = nullptr;
    std::string lastKey;
    Entry* lastEntry = nullptr;
    SettingsLineReader reader([&](const SettingsLine& line) {
        switch (line.kind)
        {
        case SettingsLine::Nothing:
            if (!line.utf8)
                notes.linesNotUtf8.push_back(line.number);
            return;
        case SettingsLine::NoEquals:
            note(SettingsNote::NoEquals, line.number);
            return;
        case SettingsLine::UnclosedGroup:
            note(SettingsNote::UnclosedGroup, line.number);
            return;
        case SettingsLine::Group:
            group(*line.group, true);
            if (line.textAfterGroup)
                note(SettingsNote::TextAfterGroup, line.number);
            return;
        case SettingsLine::Setting:
            break;
        }
        if (line.key.empty())
            return; // a name nothing can read
        Group* in = group(*line.group, true);
        // A key set on the line before is set again, in a file of repeats.
        bool created = false;
        if (in != lastGroup || line.key != lastKey)
        {
            foldName(line.key, folded);
            auto found = in->entries.find(folded);
            created = found == in->entries.end();
            if (created)
                found = in->entries.emplace(folded, Entry{line.key, {}, line.fixed}).first;
            lastGroup = in;
            lastKey = line.key;
            lastEntry = &found->second;
        }
        Entry& entry = *lastEntry;
        // What the file holds, whether the store takes it or not.
        if (perUser && in == m_root.get())
            keepValue(entry.inFile, line);
        if (perUser && entry.fixed && !created)
        {
            note(SettingsNote::Fixed, line.number, line.key);
            return;
        }
        entry.value.assign(line.value);
        if (entry.lines++ == 0)
        {
            entry.firstLine = line.number;
            set.push_back(&entry);
        }
        else if (entry.lines == 2)
            repeated.push_back(&entry);
        entry.lastLine = line.number;
    });
    read([&](const char* bytes, size_t size) { reader.feed(bytes, size); });
    reader.end();
    // The notes so far are in the order of their lines: the keys set again
    // join them at the line whose value is used, and the first are kept.
    std::vector<SettingsNote> again;
    for (const Entry* entry : repeated)
        again.push_back(
            {SettingsNote::Repeated, entry->lastLine, entry->name, entry->lines, entry->firstLine});
    for (Entry* entry : set)
        entry->lines = 0;
    const auto byLine = [](const SettingsNote& a, const SettingsNote& b) {
        return a.line < b.line;
    };
    std::sort(again.begin(), again.end(), byLine);
    std::vector<SettingsNote> first;
    std::merge(std::make_move_iterator(notes.first.begin()),
               std::make_move_iterator(notes.first.end()), std::make_move_iterator(again.begin()),
               std::make_move_iterator(again.end()), std::back_inserter(first), byLine);
    first.resize(std::min(first.size(), kKeptNotes));
    notes.first = std::move(first);
    notes.count += again.size();
    return notes;
}

void SettingsFileStore::knowPerUserFile(const FileStamp& stamp, int64_t readSince)
{
    m_knownStamp = stamp;
    m_knownSince = readSince;
}

void SettingsFileStore::SetPath(const wxString& path)
{
    const std::vector<std::string> parts =
        settingsPath(path.StartsWith("/") ? path.utf8_string()
                                          : m_path.utf8_string() + "/" + path.utf8_string());
    group(parts, true);
    m_path = wxString::FromUTF8(joinedPath(parts));
}

bool SettingsFileStore::GetFirstGroup(wxString& name, long& index) const
{
    index = 0;
    return GetNextGroup(name, index);
}

bool SettingsFileStore::GetNextGroup(wxString& name, long& index) const
{
    const Group* here = group(settingsPath(m_path.utf8_string()), false);
    if (!here || index < 0 || static_cast<size_t>(index) >= here->groups.size())
        return false;
    name = wxString::FromUTF8(std::next(here->groups.begin(), index++)->second->name);
    return true;
}

bool SettingsFileStore::GetFirstEntry(wxString& name, long& index) const
{
    index = 0;
    return GetNextEntry(name, index);
}

bool SettingsFileStore::GetNextEntry(wxString& name, long& index) const
{
    const Group* here = group(settingsPath(m_path.utf8_string()), false);
    if (!here || index < 0)
        return false;
    // The index counts every entry, those removed too, which it skips.
    for (auto at = std::next(here->entries.begin(), std::min<long>(index, here->entries.size()));
         at != here->entries.end(); ++at)
    {
        ++index;
        if (at->second.present)
        {
            name = wxString::FromUTF8(at->second.name);
            return true;
        }
    }
    return false;
}

namespace
{
template <class Group> size_t countIn(const Group& group, bool entries, bool recursive)
{
    size_t count = entries ? std::count_if(group.entries.begin(), group.entries.end(),
                                           [](const auto& entry) { return entry.second.present; })
                           : group.groups.size();
    if (recursive)
    {
        for (const auto& [name, inner] : group.groups)
            count += countIn(*inner, entries, true);
    }
    return count;
}
} // namespace

size_t SettingsFileStore::GetNumberOfEntries(bool recursive) const
{
    const Group* here = group(settingsPath(m_path.utf8_string()), false);
    return here ? countIn(*here, true, recursive) : 0;
}

size_t SettingsFileStore::GetNumberOfGroups(bool recursive) const
{
    const Group* here = group(settingsPath(m_path.utf8_string()), false);
    return here ? countIn(*here, false, recursive) : 0;
}

bool SettingsFileStore::HasGroup(const wxString& name) const
{
    if (name.empty())
        return false;
    Place place = placeOf(name);
    if (!place.name.empty())
        place.group.push_back(place.name);
    return group(place.group, false) != nullptr;
}

bool SettingsFileStore::HasEntry(const wxString& name) const
{
    return entry(name) != nullptr;
}

bool SettingsFileStore::RenameEntry(const wxString&, const wxString&)
{
    return false;
}

bool SettingsFileStore::RenameGroup(const wxString&, const wxString&)
{
    return false;
}

bool SettingsFileStore::DeleteGroup(const wxString&)
{
    return false;
}

bool SettingsFileStore::DeleteAll()
{
    return false;
}

bool SettingsFileStore::DeleteEntry(const wxString& key, bool)
{
    const Place place = placeOf(key);
    Group* in = place.name.empty() ? nullptr : group(place.group, false);
    const auto found =
        in ? in->entries.find(foldedName(place.name)) : decltype(in->entries.end())();
    if (!in || found == in->entries.end() || !found->second.present)
        return false;
    // Kept, removed, with what the file holds.
    found->second.present = false;
    if (place.group.empty())
        m_changes[place.name] = std::nullopt;
    return true;
}

bool SettingsFileStore::DoReadString(const wxString& key, wxString* value) const
{
    const Entry* found = entry(key);
    if (!found)
        return false;
    *value = wxString::FromUTF8(found->value);
    return true;
}

bool SettingsFileStore::DoReadLong(const wxString& key, long* value) const
{
    wxString text;
    return DoReadString(key, &text) && text.Trim().ToLong(value);
}

#if wxUSE_BASE64
bool SettingsFileStore::DoReadBinary(const wxString&, wxMemoryBuffer*) const
{
    return false; // the program keeps none
}
#endif

bool SettingsFileStore::DoWriteString(const wxString& key, const wxString& value)
{
    const Place place = placeOf(key);
    if (place.name.empty() || !place.group.empty() ||
        value.find_first_of("\r\n") != wxString::npos || value.find(wxUniChar(0)) != wxString::npos)
        return false;
    Entry& entry = m_root->entries[foldedName(place.name)];
    if (entry.fixed && entry.present)
        return false;
    if (entry.name.empty())
        entry.name = place.name;
    entry.value = value.utf8_string();
    entry.present = true;
    m_changes[place.name] = entry.value;
    return true;
}

bool SettingsFileStore::DoWriteLong(const wxString& key, long value)
{
    return DoWriteString(key, wxString::Format("%ld", value));
}

#if wxUSE_BASE64
bool SettingsFileStore::DoWriteBinary(const wxString&, const wxMemoryBuffer&)
{
    return false;
}
#endif

bool SettingsFileStore::Flush(bool)
{
    if (m_changes.empty())
        return true;
    if (!m_writable)
    {
        m_changes.clear();
        return false;
    }
    // Read, changed and written by one copy of the program at a time: each
    // keeps the lines the others wrote meanwhile.
    const FileLock lock(m_file, kLockPatienceMs);
    if (!lock.held())
        return false;
    // Made read-only since it was opened: left alone from now on, as it
    // would have been then.
    if (isMarkedReadOnly(m_file))
    {
        m_writable = false;
        m_changes.clear();
        return false;
    }
    // Not written since it was read, what its lines hold is known. One
    // written shortly before it was read might have been written again
    // within the same tick of the clock: it is read again.
    std::string bytes;
    bool read = false;
    if (fileStamp(m_file) != m_knownStamp || m_knownStamp.written + kSameTickNs > m_knownSince)
    {
        if (!readAndLearn(bytes))
            return false;
        read = true;
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> needed;
    for (const auto& [name, value] : m_changes)
    {
        const auto found = m_root->entries.find(foldedName(name));
        const std::optional<std::string>* holds =
            found == m_root->entries.end() ? nullptr : &found->second.inFile;
        if (value ? !holds || *holds != *value : holds && *holds)
            needed.emplace_back(name, value);
    }
    if (!needed.empty())
    {
        // What is known of the file is what it holds: it was read just now,
        // or is as it was read before.
        if (!read && !readAndLearn(bytes))
            return false;
        std::string after = bytes;
        for (const auto& [name, value] : needed)
            after = withRootValue(after, name, value);
        if (after != bytes)
        {
            const int64_t writtenSince = fileClockNow();
            if (!replaceFile(m_file, after))
                return false;
            m_knownStamp = fileStamp(m_file);
            m_knownSince = writtenSince;
            // Each line written holds its value now, and a key removed has none.
            for (const auto& [name, value] : needed)
            {
                auto found = m_root->entries.find(foldedName(name));
                if (found == m_root->entries.end())
                    continue;
                found->second.inFile = value;
            }
        }
    }
    m_changes.clear();
    return true;
}

bool SettingsFileStore::readAndLearn(std::string& bytes)
{
    const int64_t readSince = fileClockNow();
    FileStamp stamp;
    wxString why;
    if (readWholeFile(m_file, bytes, why, &stamp) == FileReading::Unreadable)
        return false;
    // Given a line that is not UTF-8 since it was opened: left alone from
    // now on, as it would have been then.
    if (!learnFile(bytes))
    {
        m_writable = false;
        m_changes.clear();
        return false;
    }
    m_knownStamp = stamp;
    m_knownSince = readSince;
    return true;
}

bool SettingsFileStore::learnFile(const std::string& bytes)
{
    for (auto& [name, entry] : m_root->entries)
        entry.inFile.reset();
    std::string folded;
    bool utf8 = true;
    readSettingsLines(bytes, [&](const SettingsLine& line) {
        utf8 = utf8 && line.utf8;
        if (line.kind != SettingsLine::Setting || !line.group->empty() || line.key.empty())
            return;
        foldName(line.key, folded);
        auto found = m_root->entries.find(folded);
        if (found == m_root->entries.end())
        {
            // Another copy's key: known to be in the file, not read by this one.
            found = m_root->entries.emplace(folded, Entry{line.key}).first;
            found->second.present = false;
        }
        keepValue(found->second.inFile, line);
    });
    return utf8;
}
