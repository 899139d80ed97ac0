/*
 * Loads the crop and animal catalogues from JSON text into per-type maps keyed by record id, and
 * answers lookups from them. reload picks the text source from sys_env through a tag-pointer
 * overload. reload_text replaces the stored text and merges the parsed records under the
 * catalogue's mutex. Each lookup copies a record out under the same lock, and seed_catalog and
 * animal_catalog add one process-wide instance each and one field lookup each.
 */
#include "navi/games/farm_catalog.h"

#include <jsoncpp/json/json.h>

#include "base/sys_env.h"
#include "text/text_utls.h"
#include "navi/games/reply_decode.h"

namespace wdra {

namespace {

// The overloads are chosen by the field's type, so fill only lists JSON names. The test shows that
// a quoted number such as "10" is read as 10.
void read_field(const Json::Value& v, const char* name, int* out) {
    json_to_int(json_member(v, name), out);
}

void read_field(const Json::Value& v, const char* name, std::wstring* out) {
    json_to_wstring(json_member(v, name), out, cp_utf8);
}

// These strings are the catalogue's JSON keys. A misspelt key leaves its field at the struct's
// default.
void fill(const Json::Value& v, seed_info& r) {
    read_field(v, "id", &r.id);
    read_field(v, "name", &r.name);
    read_field(v, "harvestTimes", &r.harvestTimes);
    read_field(v, "growHours", &r.growHours);
    read_field(v, "matureHours", &r.matureHours);
    read_field(v, "cLevel", &r.cLevel);
    read_field(v, "sale", &r.sale);
    read_field(v, "output", &r.output);
    read_field(v, "cropExp", &r.cropExp);
    read_field(v, "expect", &r.expect);
    read_field(v, "inshop", &r.inshop);
    read_field(v, "pic", &r.pic);
}

void fill(const Json::Value& v, animal_info& r) {
    read_field(v, "id", &r.id);
    read_field(v, "name", &r.name);
    read_field(v, "cLevel", &r.cLevel);
    read_field(v, "mature_hours", &r.mature_hours);
    read_field(v, "cycleHours", &r.cycleHours);
    read_field(v, "procreationHours", &r.procreationHours);
    read_field(v, "lifeHours", &r.lifeHours);
    read_field(v, "productSecs", &r.productSecs);
    read_field(v, "cycleCnt", &r.cycleCnt);
    read_field(v, "consum", &r.consum);
    read_field(v, "price", &r.price);
    read_field(v, "childSale", &r.childSale);
    read_field(v, "parentSale", &r.parentSale);
    read_field(v, "childNum", &r.childNum);
    read_field(v, "childExp", &r.childExp);
    read_field(v, "parentExp", &r.parentExp);
    read_field(v, "expect", &r.expect);
    read_field(v, "pic", &r.pic);
}

// The environment may be unbuilt (its folders could not be made): no text then.
std::string current_text(seed_info*) {
    // The null pointer parameter only selects the overload and is never read.
    sys_env* env = sys_env::ins();
    return env ? env->get_cropdatas() : std::string();
}

std::string current_text(animal_info*) {
    sys_env* env = sys_env::ins();
    return env ? env->get_animaldatas() : std::string();
}

}  // namespace

template <class Info>
void farm_catalog<Info>::reload() {
    // Casting nullptr to Info* picks the seed or animal text source at compile time.
    reload_text(current_text(static_cast<Info*>(nullptr)));
}

template <class Info>
void farm_catalog<Info>::reload_text(const std::string& text) {
    // The lock is held for the whole parse, so a concurrent lookup never sees half-merged records.
    std::lock_guard<std::mutex> lock(_mutex);
    // The text is stored before any check, so text() returns even a text that fails to parse, such
    // as "not json".
    _text = text;
    Json::Value root;
    if (!parse_json(text, root))
        return;
    const Json::Value& data = json_member(root, "data");
    // An array under "data" is rejected and leaves the records untouched.
    if (!data.isObject())
        return;
    // A throw stops the merge but keeps earlier records. For example, with "a" (id 1001) and "b"
    // (id 5, price 1e20), 1001 is stored and 5 is not, because the exception comes before its
    // assignment.
    try {
        // JsonCpp iterates object members in sorted key order, so when two keys carry the same id,
        // the record under the later key wins.
        for (const Json::Value& v : data) {  // key order
            Info record;
            fill(v, record);
            // A record replaces its id's entry whole, so fields missing from the new text go back
            // to their defaults. Ids absent from the new text keep their old records.
            _records[record.id] = record;
        }
    } catch (const std::exception&) {
        // A number out of the int range: the records read so far stay.
    }
}

template <class Info>
std::wstring farm_catalog<Info>::name_of(int id) {
    Info record;
    return find(id, &record) ? record.name : std::wstring();
}

template <class Info>
std::wstring farm_catalog<Info>::text() {
    std::lock_guard<std::mutex> lock(_mutex);
    // Converted under the lock because a reload may replace _text at the same time.
    return mb_to_wide(_text, cp_utf8);
}

template <class Info>
bool farm_catalog<Info>::find(int id, Info* out) {
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _records.find(id);
    if (found == _records.end())
        return false;
    *out = found->second;
    return true;
}

// Explicit instantiations are needed because the member templates are defined only in this file.
template class farm_catalog<seed_info>;
template class farm_catalog<animal_info>;

seed_catalog& seed_catalog::ins() {
    // A function-local static is built on first use, and C++11 makes that initialisation
    // thread-safe.
    static seed_catalog catalog;
    return catalog;
}

int seed_catalog::grow_hours_of(int id) {
    seed_info record;
    // 0 is returned both for an unknown id and for a crop whose growHours is 0.
    return find(id, &record) ? record.growHours : 0;
}

animal_catalog& animal_catalog::ins() {
    static animal_catalog catalog;
    return catalog;
}

int animal_catalog::life_hours_of(int id) {
    animal_info record;
    return find(id, &record) ? record.lifeHours : 0;
}

}  // namespace wdra
