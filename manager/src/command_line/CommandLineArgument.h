#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hx {

// Typed argument slots of the option parser. Each slot converts one word of
// a command line, option file or option string into its value, keeps an
// error text when it cannot, and carries its default and a help placeholder.
// Slots are values: one thread uses a slot at a time.
class commandLineArgument {
public:
    commandLineArgument();
    explicit commandLineArgument(const char* text);
    explicit commandLineArgument(float value);
    explicit commandLineArgument(int32_t value);
    virtual ~commandLineArgument() = default;

    // A new slot of the receiver's own class holding all its fields.
    virtual std::unique_ptr<commandLineArgument> getCopy() const;
    // Records position and converts text; on failure errorText says why.
    virtual bool parseArgument(const char* text, int position);
    virtual const std::string& getErrorText() const { return errorText; }
    virtual void setHelpText(const char* text) { helpText = text ? text : ""; }
    virtual const std::string& getHelpText() const { return helpText; }
    virtual int32_t getPosition() const { return position; }
    // 0 none, 1 integer and enumeration, 2 float, 3 text. The parser gives a
    // text slot each value between double quotes, which its conversion removes.
    virtual int getType() const { return 0; }
    // The value as option text; the reference stays valid until the next call.
    virtual const std::string& toStr() const;

    std::string errorText;
    std::string helpText;
    std::string textValue;
    mutable std::string textForm;
    int32_t longValue = 0;
    float floatValue = 0.0f;
    int32_t position = 0;
    bool hasDefault = false;
    // Set where the option is declared (see Secret): the value is a password,
    // key or credential, shown as "***" wherever the parser writes values.
    bool secret = false;

protected:
    commandLineArgument(const char* typeName, bool withDefault);
    // The text as a report may name it: "***" for a secret.
    const char* shown(const char* text) const { return secret ? "***" : text; }
};

// The slot marked as holding a secret, for declarations:
// addArgument("login", help, 0, cLArgString(), Secret(cLArgString())).
template <class Slot>
Slot Secret(Slot slot)
{
    slot.secret = true;
    return slot;
}

class cLArgInteger : public commandLineArgument {
public:
    cLArgInteger();
    explicit cLArgInteger(int32_t value);
    // Range check is on exactly when upper differs from lower; both bounds
    // are accepted values.
    cLArgInteger(int32_t value, int32_t upper, int32_t lower);

    std::unique_ptr<commandLineArgument> getCopy() const override;
    bool parseArgument(const char* text, int position) override;
    int getType() const override { return 1; }
    const std::string& toStr() const override;

    // True for null or a text of nothing but the character 0.
    static bool checkForZero(const char* text);

    bool rangeCheck = false;
    int32_t maxValue = 0;
    int32_t minValue = 0;

protected:
    cLArgInteger(const char* typeName, bool withDefault);
    // The 32-bit conversion with its base prefixes and its own message.
    bool parseInteger(const char* text, bool reportFailure);
};

class cLArgFloat : public commandLineArgument {
public:
    // The value -1.0 stands for no default.
    cLArgFloat(float value, float upper, float lower);
    // No default; range check always on.
    cLArgFloat(float upper, float lower);

    std::unique_ptr<commandLineArgument> getCopy() const override;
    bool parseArgument(const char* text, int position) override;
    int getType() const override { return 2; }
    const std::string& toStr() const override;

    // True for null or a text of nothing but the characters 0, +, - and .
    static bool checkForZero(const char* text);

    bool rangeCheck = false;
    float maxValue = 0.0f;
    float minValue = 0.0f;
};

struct EnumList {
    EnumList() = default;
    EnumList(std::string entryName, int32_t entryValue) : name(std::move(entryName)), value(entryValue) {}
    std::string name;
    int32_t value = 0;
};

// Integer slot that also accepts entry names. Entries are given as pairs of
// name and value, at most twenty; a null name ends the list.
class cLArgEnum : public cLArgInteger {
public:
    static constexpr size_t kMaxEntries = 20;

    template <class... Pairs>
    explicit cLArgEnum(const char* name, int32_t value, Pairs... rest) : cLArgInteger("enum", false)
    {
        addEntries(name, value, rest...);
    }
    template <class... Pairs>
    cLArgEnum(int32_t defaultValue, const char* name, int32_t value, Pairs... rest) : cLArgInteger("enum", true)
    {
        longValue = defaultValue;
        addEntries(name, value, rest...);
    }

    std::unique_ptr<commandLineArgument> getCopy() const override;
    bool parseArgument(const char* text, int position) override;
    const std::string& toStr() const override;

    std::vector<EnumList> entries;

private:
    void addEntries() {}
    template <class... Pairs>
    void addEntries(const char* name, int32_t value, Pairs... rest)
    {
        static_assert(sizeof...(Pairs) % 2 == 0, "entries come as name/value pairs");
        static_assert(sizeof...(Pairs) / 2 < kMaxEntries, "at most twenty entries");
        if (!name) {
            return;
        }
        entries.emplace_back(name, value);
        addEntries(rest...);
    }
};

class cLArgString : public commandLineArgument {
public:
    cLArgString();
    explicit cLArgString(const char* text);

    std::unique_ptr<commandLineArgument> getCopy() const override;
    bool parseArgument(const char* text, int position) override;
    int getType() const override { return 3; }
    // The value in the quoted form (QuotedValue), which reads back as this
    // one value.
    const std::string& toStr() const override;

protected:
    cLArgString(const char* typeName, const char* text);
};

class cLArgPath : public cLArgString {
public:
    cLArgPath();
    // A default is kept exactly as given.
    explicit cLArgPath(const char* text);

    std::unique_ptr<commandLineArgument> getCopy() const override;
    bool parseArgument(const char* text, int position) override;
};

// Kept with a file slot; the parser does not interpret it.
enum FILE_ACCESS : int32_t {
    FILE_ACCESS_ANY = 0,
    FILE_ACCESS_READ = 1,
    FILE_ACCESS_WRITE = 2,
};

class cLArgFile : public cLArgString {
public:
    explicit cLArgFile(FILE_ACCESS fileAccess);

    std::unique_ptr<commandLineArgument> getCopy() const override;

    FILE_ACCESS access;
};

// Holds one slot with deep-copy semantics.
class clPtr {
public:
    clPtr() = default;
    explicit clPtr(std::unique_ptr<commandLineArgument> slot) : mSlot(std::move(slot)) {}
    clPtr(const clPtr& other) : mSlot(other.mSlot ? other.mSlot->getCopy() : nullptr) {}
    clPtr& operator=(const clPtr& other)
    {
        if (this != &other) {
            mSlot = other.mSlot ? other.mSlot->getCopy() : nullptr;
        }
        return *this;
    }
    clPtr(clPtr&&) noexcept = default;
    clPtr& operator=(clPtr&&) noexcept = default;
    virtual ~clPtr() = default;

    commandLineArgument* get() const { return mSlot.get(); }
    commandLineArgument* operator->() const { return mSlot.get(); }
    commandLineArgument& operator*() const { return *mSlot; }
    explicit operator bool() const { return mSlot != nullptr; }

private:
    std::unique_ptr<commandLineArgument> mSlot;
};

// Removes one leading and then one trailing double quote, each if present.
std::string StripQuotations(const std::string& text);

// The quoted form that text values are written in: the value between double
// quotes, with each double quote and backslash in it preceded by a backslash.
std::string QuotedValue(const std::string& value);
// The value of a word in exactly that form; false for any other word, whose
// backslashes are its own.
bool ReadQuotedValue(const std::string& word, std::string& value);

}  // namespace hx
