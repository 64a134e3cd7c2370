// An ordered list of strings, each entry able to carry one object.
// The list owns the objects attached to it: clearing the list or deleting an
// entry frees the entry's object.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ascii_case.h"

class TObject {
public:
    virtual ~TObject() = default;
};

class TStringList {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    const std::string& Strings(int i) const { return items_.at(static_cast<size_t>(i)).text; }
    const std::string& operator[](int i) const { return Strings(i); }
    TObject* Objects(int i) const { return items_.at(static_cast<size_t>(i)).object.get(); }

    int Add(std::string s) { return AddObject(std::move(s), nullptr); }
    int AddObject(std::string s, std::unique_ptr<TObject> object) {
        items_.push_back(Item{std::move(s), std::move(object)});
        return Count() - 1;
    }
    // Frees the object of entry i (if any) and leaves the entry without one.
    void FreeObject(int i) { items_.at(static_cast<size_t>(i)).object.reset(); }
    void Clear() { items_.clear(); }

    // Case-insensitive look-up; -1 when absent.
    int IndexOf(const std::string& s) const {
        for (int i = 0; i < Count(); ++i)
            if (platform::SameTextAscii(items_[static_cast<size_t>(i)].text, s)) return i;
        return -1;
    }


private:
    struct Item {
        std::string text;
        std::unique_ptr<TObject> object;
    };
    std::vector<Item> items_;
};
