#pragma once

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Lockable.h"

namespace hx {

class SessionHandle;

// The base64 alphabet.
inline constexpr char table64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Removes leading and trailing blanks (0x20 only) from s in place and
// returns a copy of the result.
std::string str_trim(std::string& s);

// The address as a log line shows it: the user part of a URL
// ("user:password@"), which may carry a password, left out.
std::string WithoutLogin(const std::string& address);
// Splits the user part of a URL off the address: login becomes the user
// part as written, without its '@', and rest the address without it (the
// form WithoutLogin gives). False, and nothing changed, without a user part.
bool SplitLogin(const std::string& address, std::string& login, std::string& rest);

// Change the ASCII letters of a zero-terminated text in place and return
// it: strlwr makes capitals small, strupr small letters capital. Every other
// byte, 0x80 and above included, stays. Null is returned as it is.
char* strlwr(char* text);
char* strupr(char* text);

// Decodes base64 text on one line. Undecodable input gives fewer or no
// bytes; a null or empty text gives none.
std::vector<unsigned char> ConvertBase64StringToBinaryBlob(const char* text);
// The same over text bounded by its length, for input that need not end in NUL.
std::vector<unsigned char> ConvertBase64StringToBinaryBlob(std::string_view text);

// Standard base64 with "=" padding and no line breaks; empty for a null
// pointer or a length that is not positive.
std::string ConvertBinaryBlob2Base64String(const void* data, long length);

// Base64 of length bytes at data; length 0 encodes data as a NUL-terminated
// string. The session is not used.
std::string Base64Encode(SessionHandle* session, const char* data, unsigned long length);

namespace basic_service {

// Case-sensitive match of text against a pattern in which "*" matches any
// run of characters and "?" exactly one; no escapes. Both end at their
// first NUL.
bool EqualsWildcard(const std::string& text, const std::string& pattern);
// True when text matches any of the patterns.
bool EqualsWildcard(const std::string& text, const std::set<std::string>& patterns);

}  // namespace basic_service

// Hands out names that no other caller of the same factory gets: the base64
// text of a row of 32-bit counter words, the last of which counts up. Any
// thread; every operation holds the factory's lock.
class UniqueNameFactory : public threading::Lockable {
public:
    // count words, all zero.
    explicit UniqueNameFactory(size_t count);

    // random false: all words zero. random true: words from the system's
    // cryptographic generator, so names of other processes cannot be guessed.
    void Init(bool random);
    // The text of the words, then the last word counts up (wrapping without
    // carry).
    std::string GetNextName();

private:
    std::vector<uint32_t> mWords;  // guarded by the lock
};

// Stream manipulators that raise and lower the calling thread's log
// indentation by one step.
std::ostream& inct(std::ostream& os);
std::ostream& dect(std::ostream& os);

}  // namespace hx
