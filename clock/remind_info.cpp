#include "clock/remind_info.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <unordered_map>
#include <utility>

#include <boost/algorithm/string/trim.hpp>
#include <jsoncpp/json/json.h>

#include "text/repeat_note.h"
#include "text/store_file.h"
#include "text/text_utls.h"
#include "clock/config_svc.h"
#include "clock/pinyin.h"
#include "json/jsoncpp_read.h"

namespace wclk {

bool TRemindInfo::SameTexts(const TRemindInfo& o) const {
    return game == o.game && act == o.act && event == o.event && time == o.time && tag == o.tag;
}

std::string TRemindInfo::TextsKey() const {
    // Each text after its length, so that no two different sets of texts give one key.
    std::string key;
    for (const std::string* t : {&game, &act, &event, &time, &tag})
        key.append(std::to_string(t->size())).append(1, ':').append(*t);
    return key;
}

// ---- texts and files -------------------------------------------------------

std::string Base64Encode(const std::string& text) { return base64_encode_text(text); }

std::string Base64Decode(const std::string& text) { return base64_decode_text(text); }

namespace {

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

}  // namespace

namespace {

std::string crlf_lines(const std::string& whole) {
    std::string text;
    for (const std::string& line : split_lines(whole))
        text += line + "\r\n";
    return text;
}

}  // namespace

std::string ReadTextFile(const std::string& path) { return crlf_lines(read_whole_file(path).text); }

bool WriteTextFile(const std::string& text, const std::string& path, std::string* error) {
    std::string out;
    for (const std::string& line : split_lines(text))
        out += line + "\r\n";
    errno = 0;
    if (write_file(mb_to_wide(path, cp_utf8), out, true))
        return true;
    if (error)
        *error = path + ": " + std::strerror(errno ? errno : EIO);
    return false;
}

// ---- JSON text -------------------------------------------------------------

namespace {

void write_string(std::string& out, const std::string& s) {
    out += '"';
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 32) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

bool valid_utf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        std::size_t n;
        char32_t c;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            n = 2;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 3;
            c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 4;
            c = b & 0x07;
        } else {
            return false;
        }
        if (i + n > s.size())
            return false;
        for (std::size_t k = 1; k < n; ++k) {
            const unsigned char cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (cb & 0x3F);
        }
        if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

// A string member as text; bytes that are not UTF-8 read as the empty text.
std::optional<std::string> text_member(const Json::Value& obj, const char* key) {
    const Json::Value* v = obj.find(key, key + std::strlen(key));
    if (!v || !v->isString())
        return std::nullopt;
    std::string s = v->asString();
    return valid_utf8(s) ? s : std::string();
}

std::optional<std::uint32_t> seconds_member(const Json::Value& obj, const char* key) {
    const Json::Value* v = obj.find(key, key + std::strlen(key));
    if (!v || !v->isNumeric())
        return std::nullopt;
    if (v->isInt64())
        return static_cast<std::uint32_t>(v->asInt64());
    if (v->isUInt64())
        return static_cast<std::uint32_t>(v->asUInt64());
    const double d = v->asDouble();
    if (!std::isfinite(d) || std::fabs(d) > 9.2e18)
        return std::nullopt;
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(d));
}

}  // namespace

std::string RemindersToText(const TRmdDataList& records) {
    std::string out = "[";
    bool first = true;
    for (const TRemindInfo& r : records) {
        if (!first)
            out += ',';
        first = false;
        out += "{\"game\":";
        write_string(out, r.game);
        out += ",\"act\":";
        write_string(out, Base64Encode(r.act));
        out += ",\"event\":";
        write_string(out, Base64Encode(r.event));
        out += ",\"time\":";
        out += std::to_string(static_cast<std::uint32_t>(TimeTextToUnix(r.time).value_or(0)));
        out += ",\"tag\":";
        write_string(out, r.tag);
        out += ",\"reminded\":";
        out += r.reminded ? "true" : "false";
        out += '}';
    }
    out += ']';
    return out;
}

TRmdDataList RemindersFromText(const std::string& text, const std::function<void(const std::string&)>& on_parse_error,
                               bool* whole) {
    if (whole)
        *whole = false;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    Json::Value root;
    if (!json::jsoncpp_parse(builder, text, root)) {
        if (on_parse_error)
            on_parse_error("Json数据分析出错");
        return {};
    }
    TRmdDataList list;
    if (!root.isArray())
        return list;
    bool skipped = false;
    for (const Json::Value& e : root) {
        if (!e.isObject()) {
            skipped = true;
            continue;
        }
        const auto game = text_member(e, "game"), act = text_member(e, "act"), event = text_member(e, "event"),
                   tag = text_member(e, "tag");
        const auto seconds = seconds_member(e, "time");
        if (!game || !act || !event || !tag || !seconds) {
            skipped = true;
            continue;
        }
        TRemindInfo r;
        r.game = *game;
        r.act = Base64Decode(*act);
        r.event = Base64Decode(*event);
        r.time = UnixToTimeText(*seconds);
        r.tag = *tag;
        const Json::Value* reminded = e.find("reminded", "reminded" + 8);
        r.reminded = reminded && (reminded->isBool() ? reminded->asBool()
                                  : reminded->isNumeric() ? reminded->asDouble() != 0 : false);
        list.push_back(r);
    }
    if (whole)
        *whole = !skipped;
    return list;
}

// ---- the store -------------------------------------------------------------

namespace {

// Which time zone the system's local times follow now (the zone's names and
// offsets as tzset gives them): the same text names another moment once it
// changes.
std::string zone_now() {
    ::tzset();
    return std::string(tzname[0] ? tzname[0] : "") + '\n' + (tzname[1] ? tzname[1] : "") + '\n' +
           std::to_string(timezone) + '\n' + std::to_string(daylight);
}

}  // namespace

TDataAdmin::TDataAdmin(const TConfigSvc& config, const TClock& clock, std::string data_file, std::size_t max_bytes)
    : _config(config), _clock(clock), _data_file(std::move(data_file)),
      _file(_data_file, max_bytes) {}

void TDataAdmin::Init() {
    _changed = _changed || !records.empty();
    ++_version;
    records.clear();
    _times.clear();
    _texts.clear();
    nextId = 1;
    users.Reset();
    _bytes = 4;
}

std::size_t TDataAdmin::RecordBytes(const TRemindInfo& record) { return RemindersToText({record}).size() - 2; }

void TDataAdmin::count_in(const TRemindInfo& record) {
    _bytes += RecordBytes(record) + (records.size() > 1 ? 1 : 0);
    _changed = true;
    ++_version;
}

void TDataAdmin::count_out(const TRemindInfo& record) {
    _bytes -= RecordBytes(record) + (records.size() > 1 ? 1 : 0);
    _changed = true;
    ++_version;
}

std::uint32_t TDataAdmin::AddRecord(const TRemindInfo& record) {
    TRemindInfo r = record;
    r.id = nextId++;
    r.rungAtTime = false;
    if (_zone.empty())
        _zone = zone_now();  // the zone the numbers are made in
    records.push_back(r);
    _times.push_back(time_ms(r).value_or(kNoTime));
    _texts.insert(r.TextsKey());
    count_in(r);
    users.AddUser(r.act, r.id);
    return r.id;
}

bool TDataAdmin::IsDuplicate(const TRemindInfo& record) const { return _texts.count(record.TextsKey()) != 0; }

TDataIndexList TDataAdmin::AddIfNew(const TRemindInfo& record) {
    if (IsDuplicate(record))
        return {};
    return {AddRecord(record)};
}

TDataIndexList TDataAdmin::AddRecords(const TRmdDataList& list) {
    TDataIndexList ids;
    for (const TRemindInfo& r : list)
        for (std::uint32_t id : AddIfNew(r))
            ids.push_back(id);
    return ids;
}

void TDataAdmin::Remove(const TRemindInfo& record) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].SameTexts(record)) {
            count_out(records[i]);
            _texts.erase(_texts.find(records[i].TextsKey()));
            records[i] = records.back();
            records.pop_back();
            _times[i] = _times.back();
            _times.pop_back();
            return;
        }
    }
}

void TDataAdmin::RemoveIds(const TDataIndexList& ids) {
    if (ids.empty())
        return;
    std::unordered_map<std::uint32_t, std::size_t> at;  // a record's place by its id
    at.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        at.emplace(records[i].id, i);
    for (std::uint32_t id : ids) {
        const auto it = at.find(id);
        if (it == at.end())
            continue;
        const std::size_t i = it->second;
        at.erase(it);
        count_out(records[i]);
        _texts.erase(_texts.find(records[i].TextsKey()));
        if (i + 1 != records.size()) {
            records[i] = std::move(records.back());
            _times[i] = _times.back();
            at[records[i].id] = i;
        }
        records.pop_back();
        _times.pop_back();
    }
}

void TDataAdmin::UpdateById(const TRemindInfo& record, std::uint32_t id) {
    TRemindInfo* r = find(id);
    if (!r)
        return;
    count_out(*r);
    _texts.erase(_texts.find(r->TextsKey()));
    r->reminded = false;
    r->game = record.game;
    r->act = record.act;
    r->event = record.event;
    r->time = record.time;
    r->tag = record.tag;
    r->rungAtTime = false;
    _times[static_cast<std::size_t>(r - records.data())] = time_ms(*r).value_or(kNoTime);
    _texts.insert(r->TextsKey());
    count_in(*r);
}

TRemindInfo* TDataAdmin::find(std::uint32_t id) {
    for (TRemindInfo& r : records)
        if (r.id == id)
            return &r;
    return nullptr;
}

const TRemindInfo* TDataAdmin::FindById(std::uint32_t id) const { return const_cast<TDataAdmin*>(this)->find(id); }

TDataIndexList TDataAdmin::GetIdsOfAccount(const std::string& act) const {
    TDataIndexList ids;
    for (const TRemindInfo& r : records)
        if (act == kAllAccounts || r.act == act)
            ids.push_back(r.id);
    return ids;
}

std::optional<std::int64_t> TDataAdmin::time_ms(const TRemindInfo& record) {
    const auto t = TimeTextToUnix(record.time);
    if (!t)
        return std::nullopt;
    return *t * 1000;
}

bool TDataAdmin::expired_at(std::int64_t time, std::int64_t now) const {
    return now > time + std::int64_t(_config.OutTime) * 60000;
}

bool TDataAdmin::in_window_at(std::int64_t time, std::int64_t now) const {
    return time <= now + std::int64_t(_config.AdvanceTime) * 1000;
}

void TDataAdmin::times_follow_zone() const {
    // A number made in another zone than the one in force is made again at
    // the next look (AddRecord and UpdateById make theirs in the zone of the
    // moment, and leave the look to the check).
    std::string zone = zone_now();
    if (zone == _zone)
        return;
    _zone = std::move(zone);
    for (std::size_t i = 0; i < records.size(); ++i)
        _times[i] = time_ms(records[i]).value_or(kNoTime);
}

bool TDataAdmin::IsExpired(const TRemindInfo& record) const {
    const auto t = time_ms(record);
    return t && expired_at(*t, _clock.NowMs());
}

bool TDataAdmin::InAdvanceWindow(const TRemindInfo& record) const {
    const auto t = time_ms(record);
    return t && in_window_at(*t, _clock.NowMs());
}

bool TDataAdmin::MarkReminded(TRemindInfo& record) {
    if (record.reminded)
        return false;
    record.reminded = true;
    return true;
}

// The check runs every second over every record: it reads the numbers kept
// beside the records, converts no text while the time zone stays, and looks
// at a record only when its time says it may be due.
TDataIndexList TDataAdmin::GetExpiredIds() const {
    times_follow_zone();
    TDataIndexList ids;
    const std::int64_t now = _clock.NowMs();
    for (std::size_t i = 0; i < _times.size(); ++i)
        if (_times[i] != kNoTime && expired_at(_times[i], now))
            ids.push_back(records[i].id);
    return ids;
}

TDataIndexList TDataAdmin::GetDueIds() {
    times_follow_zone();
    TDataIndexList ids;
    const std::int64_t now = _clock.NowMs();
    const bool ring_at_time = _config.RingAtTime;
    // The settings as they are now, for every record of this call.
    const std::int64_t window_end = now + std::int64_t(_config.AdvanceTime) * 1000;  // in_window_at
    const std::int64_t expired_before = now - std::int64_t(_config.OutTime) * 60000;  // expired_at
    for (std::size_t i = 0; i < _times.size(); ++i) {
        const std::int64_t t = _times[i];
        if (t == kNoTime)
            continue;  // a broken time is never due
        const bool at_its_second = ring_at_time && std::llabs(t - now) < 1000;
        const bool in_window = t <= window_end && t >= expired_before;
        if (!at_its_second && !in_window)
            continue;
        TRemindInfo& r = records[i];
        if (at_its_second && !r.rungAtTime) {
            ids.push_back(r.id);
            r.rungAtTime = true;
        } else if (in_window && !r.reminded) {
            count_out(r);
            MarkReminded(r);
            count_in(r);
            ids.push_back(r.id);
        }
    }
    return ids;
}

const TRemindInfo* TDataAdmin::NextUpcoming() const {
    times_follow_zone();
    const std::int64_t now = _clock.NowMs();
    std::size_t next = _times.size();
    for (std::size_t i = 0; i < _times.size(); ++i) {
        const std::int64_t t = _times[i];
        if (t != kNoTime && t > now && (next == _times.size() || t < _times[next]))
            next = i;
    }
    return next == _times.size() ? nullptr : &records[next];
}

bool TDataAdmin::Save(std::string* error, std::string* aside, std::chrono::milliseconds turn_wait) {
    // A file the store could not read is set aside first; a reminders list
    // another program put in place (a restore) is read in; while the file
    // has not been read, or what is in place cannot be set aside, nothing is
    // written over it and the records stay in memory.
    const bool read_in_part = FileReadInPart(), too_large = FileTooLarge();
    _file.set_turn_wait(turn_wait);
    _last_save = _file.save([this] { return crlf_lines(RemindersToText(records)); },
                            [this](const std::string& text, std::size_t room) { return JoinFile(text, room); }, true);
    const wdra::store_file::saved& s = _last_save;
    told_saved(read_in_part, too_large);
    if (aside)
        *aside = s.aside;
    if (!s.ok) {
        if (error)
            *error = s.error;
        hold_unsaved(true);
        return false;
    }
    _changed = false;
    _held_version = UINT64_MAX;  // the save removed the hold
    return true;
}

void TDataAdmin::KeepUnsaved() { hold_unsaved(false); }

void TDataAdmin::hold_unsaved(bool retry) {
    if (!_changed || _held_version == _version)
        return;
    // A failed hold waits for the save's own retry, or a change.
    if (!retry && _hold_failed_version == _version)
        return;
    // A full disk costs a look at the folder: neither the list's text nor a write.
    if (_file.no_room_for(_bytes) || !_file.hold(crlf_lines(RemindersToText(records)), true)) {
        _hold_failed_version = _version;
        return;
    }
    _held_version = _version;
    _hold_failed_version = UINT64_MAX;
}

void TDataAdmin::told_saved(bool read_in_part, bool too_large) {
    const wdra::store_file::saved& s = _last_save;
    if (!s.aside.empty() && read_in_part && !_file.set_aside_pending()) {
        _last_save.aside_read_in = true;  // the file read at start: what could be read of it is here
        _read_in_part = false;
    }
    _aside_too_large = !s.aside.empty() && too_large && !_file.set_aside_pending();
    if (_aside_too_large)
        _too_large = false;
    // A save that is tried again at every check tells the same refusal once.
    std::vector<std::string> told;
    for (const std::string& line : s.log)
        if (line != s.error)
            told.push_back(line);
    if (told != _last_told && on_note)
        for (const std::string& line : told)
            on_note(line);
    _last_told = told;
}

wdra::found TDataAdmin::JoinFile(const std::string& text, std::size_t room) {
    bool whole = false;
    const TRmdDataList list = RemindersFromText(crlf_lines(text), on_parse_error, &whole);
    // Judged on what its new reminders take in the store's own form: a list
    // that would take the store past what a start reads is not read in.
    std::size_t adds = 0;
    for (const TRemindInfo& r : list)
        if (!IsDuplicate(r) && (adds += RecordBytes(r) + 1) > room)
            return wdra::found::too_large;
    const TDataIndexList ids = AddRecords(list);
    if (!ids.empty() && on_joined)
        on_joined(ids);
    // What could be read of a damaged file joins too; the file itself is kept aside.
    if (whole || !holds_text(text))
        return wdra::found::joined;
    return ids.empty() ? wdra::found::damaged : wdra::found::partly;
}

void TDataAdmin::tell_read(const file_text& file) {
    // A read tried again at every check tells the same failure once.
    const auto tell = [this](const std::string& line) {
        if (on_note && wdra::first_telling(_data_file, line))
            on_note(line);
    };
    if (file.what == file_text::failed) {
        // Nothing is known of the file: nothing is set aside, and nothing saved until it is read.
        tell(file.why + "; " + _data_file + " is read again before anything is saved");
    } else if (file.what == file_text::unreadable) {
        // Damaged, not a first start: set aside (where it can be) before the first save.
        tell(file.why + "; the reminders start empty");
    }
}

bool TDataAdmin::ExportTo(const TDataIndexList& ids, const std::string& path, std::string* error) const {
    TRmdDataList chosen;
    for (std::uint32_t id : ids)
        if (const TRemindInfo* r = FindById(id))
            chosen.push_back(*r);
    return WriteTextFile(RemindersToText(chosen), path, error);
}

TDataIndexList TDataAdmin::LoadDataFile() {
    // What the store held before (added while the file could not be read)
    // still waits for a save; the file's own records are in the file.
    const bool changed = _changed;
    TDataIndexList ids;
    bool joined = false;
    // The reminders of a list that a save which did not finish left beside
    // the file are read back in (and written at once) with the file's.
    const auto show = std::exchange(on_joined, [&](const TDataIndexList& kept) {
        joined = true;
        ids.insert(ids.end(), kept.begin(), kept.end());
    });
    const bool read_in_part = _read_in_part;
    const wdra::store_file::loaded l = _file.load(
        [&](const std::string& raw) {
            const std::string text = crlf_lines(raw);
            bool whole = false;
            const TRmdDataList list = RemindersFromText(text, on_parse_error, &whole);
            if (!fits_when_written(list, text.size()))
                return wdra::found::damaged;  // set aside whole before anything is saved
            ids = AddRecords(list);
            _changed = changed;
            // An empty file holds nothing that a save could lose.
            if (whole || !holds_text(text))
                return wdra::found::joined;
            _read_in_part = !list.empty();
            return wdra::found::damaged;
        },
        [this] { return crlf_lines(RemindersToText(records)); },
        [this](const std::string& text, std::size_t room) { return JoinFile(text, room); }, true);
    on_joined = show;
    tell_read(l.file);
    if (l.recovered) {
        _last_save = l.recovery;
        told_saved(read_in_part || _read_in_part, _too_large);
        if (joined) {
            _changed = !l.recovery.ok;
            if (l.recovery.ok)
                _held_version = UINT64_MAX;  // written: the save removed the hold
        }
    }
    return ids;
}

bool TDataAdmin::fits_when_written(const TRmdDataList& list, std::size_t text_bytes) {
    // Judged before anything is taken, as a save judges a list it finds: a
    // file the clock could not write back would refuse every change while
    // the clock runs, and at every start again. A reminder as the clock
    // writes it takes at most twice its bytes in the file and 26 more (its
    // "reminded", a time of ten digits): most files fit without a closer look.
    std::size_t bytes = _bytes;
    if (bytes + 2 * text_bytes + 26 * list.size() > _file.max_bytes()) {
        std::size_t count = records.size();
        std::unordered_set<std::string> adds;
        for (const TRemindInfo& r : list) {
            if (IsDuplicate(r) || !adds.insert(r.TextsKey()).second)
                continue;
            bytes += RecordBytes(r) + (count++ > 0 ? 1 : 0);
        }
    }
    if (bytes <= _file.max_bytes())
        return true;
    _too_large = true;
    _read_in_part = false;
    const std::string line = _data_file + ": its " + std::to_string(list.size()) + " reminders take " +
                             std::to_string(bytes) + " bytes as the clock writes them, more than the " +
                             std::to_string(_file.max_bytes()) +
                             " a start reads; none is taken, and the file is set aside whole before anything "
                             "is saved";
    if (on_note && wdra::first_telling(_data_file, line))
        on_note(line);
    return false;
}

TRmdDataList TDataAdmin::ReadText(const std::string& text, bool* whole) const {
    return RemindersFromText(text, on_parse_error, whole);
}

}  // namespace wclk
