// The crop and animal catalogues of the farm and pasture games.
//
// The catalogue text is the knowledge-data file that the base services read
// (sys_env::get_cropdatas / get_animaldatas): {"data": {any name: record, ...}}.
// The farm page reloads both catalogues each time its main page has loaded; the
// save operations look up growing and life hours on the executor's workers.
// Each catalogue guards its map and text with its own mutex.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace wdra {

struct seed_info {
    int id = 0;
    std::wstring name;
    int harvestTimes = 0;
    int growHours = 0;
    int matureHours = 0;
    int cLevel = 0;
    int sale = 0;
    int output = 0;
    int cropExp = 0;
    int expect = 0;
    int inshop = 0;
    std::wstring pic;
};

struct animal_info {
    int id = 0;
    std::wstring name;
    int cLevel = 0;
    int mature_hours = 0;
    int cycleHours = 0;
    int procreationHours = 0;
    int lifeHours = 0;
    int productSecs = 0;
    int cycleCnt = 0;
    int consum = 0;
    int price = 0;
    int childSale = 0;
    int parentSale = 0;
    int childNum = 0;
    int childExp = 0;
    int parentExp = 0;
    int expect = 0;
    std::wstring pic;
};

// Records by id plus the text last loaded.  An unreadable text, or one whose
// "data" is not an object, keeps the old records (the text is still replaced);
// records missing from a new text stay.
template <class Info>
class farm_catalog {
public:
    // Loads from the base services' current catalogue file.
    void reload();
    // Loads from the given catalogue text (UTF-8 JSON).
    void reload_text(const std::string& text);
    // The record's name, "" for an unknown id.
    std::wstring name_of(int id);
    // The catalogue text as wide text.
    std::wstring text();

protected:
    // A copy of the record of `id`; false when unknown.
    bool find(int id, Info* out);

private:
    std::mutex _mutex;
    std::string _text;
    std::map<int, Info> _records;
};

class seed_catalog : public farm_catalog<seed_info> {
public:
    static seed_catalog& ins();
    // growHours of the crop, 0 when unknown.
    int grow_hours_of(int id);
};

class animal_catalog : public farm_catalog<animal_info> {
public:
    static animal_catalog& ins();
    // lifeHours of the animal, 0 when unknown.
    int life_hours_of(int id);
};

}  // namespace wdra
