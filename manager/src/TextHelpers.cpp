#include "TextHelpers.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <random>

#include "FullLog.h"

namespace hx {

namespace {

std::string EncodeBase64(const unsigned char* data, size_t length)
{
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    for (; length >= 3; length -= 3, data += 3) {
        const uint32_t group = (uint32_t{data[0]} << 16) | (uint32_t{data[1]} << 8) | data[2];
        out += table64[group >> 18];
        out += table64[(group >> 12) & 0x3F];
        out += table64[(group >> 6) & 0x3F];
        out += table64[group & 0x3F];
    }
    if (length > 0) {
        // The short last group is filled with zero bytes; its missing
        // characters become padding.
        const uint32_t group = (uint32_t{data[0]} << 16) | (length == 2 ? uint32_t{data[1]} << 8 : 0);
        out += table64[group >> 18];
        out += table64[(group >> 12) & 0x3F];
        out += length == 2 ? table64[(group >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

}  // namespace

std::string str_trim(std::string& s)
{
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) {
        s.clear();
    } else {
        s.erase(s.find_last_not_of(' ') + 1);
        s.erase(0, first);
    }
    return s;
}

std::string WithoutLogin(const std::string& address)
{
    std::string login;
    std::string rest;
    return SplitLogin(address, login, rest) ? rest : address;
}

bool SplitLogin(const std::string& address, std::string& login, std::string& rest)
{
    // Only letters, digits, '+', '-' and '.' make a scheme: a "://" inside
    // the password does not end one.
    const size_t scheme = address.find("://");
    const bool hasScheme =
        scheme != std::string::npos && scheme > 0 && std::isalpha(static_cast<unsigned char>(address[0])) &&
        std::all_of(address.begin(), address.begin() + static_cast<std::ptrdiff_t>(scheme), [](unsigned char c) {
            return std::isalnum(c) || c == '+' || c == '-' || c == '.';
        });
    const size_t start = hasScheme ? scheme + 3 : 0;
    // The last '@': the password itself may hold one.
    const size_t at = address.rfind('@');
    if (at == std::string::npos || at < start) {
        return false;
    }
    std::string user = address.substr(start, at - start);
    rest = address.substr(0, start) + address.substr(at + 1);
    login = std::move(user);
    return true;
}

std::vector<unsigned char> ConvertBase64StringToBinaryBlob(const char* text)
{
    if (!text) {
        return {};
    }
    return ConvertBase64StringToBinaryBlob(std::string_view(text));
}

std::vector<unsigned char> ConvertBase64StringToBinaryBlob(std::string_view text)
{
    std::vector<unsigned char> out;
    if (text.empty()) {
        return out;
    }
    if (text.size() > static_cast<size_t>(INT_MAX)) {
        FullLog(LogError) << HX_LOG_POS << "base64 text of " << text.size() << " bytes is too long to decode";
        return out;
    }
    BIO* source = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    BIO* filter = BIO_new(BIO_f_base64());
    if (!source || !filter) {
        FullLog(LogError) << HX_LOG_POS << "can't create the base64 decoder";
        BIO_free(source);
        BIO_free(filter);
        return out;
    }
    BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
    BIO* chain = BIO_push(filter, source);
    unsigned char chunk[4096];
    for (int n; (n = BIO_read(chain, chunk, sizeof chunk)) > 0;) {
        out.insert(out.end(), chunk, chunk + n);
    }
    BIO_free_all(chain);
    return out;
}

std::string ConvertBinaryBlob2Base64String(const void* data, long length)
{
    if (!data || length <= 0) {
        return {};
    }
    return EncodeBase64(static_cast<const unsigned char*>(data), static_cast<size_t>(length));
}

std::string Base64Encode(SessionHandle*, const char* data, unsigned long length)
{
    if (!data) {
        return {};
    }
    if (length == 0) {
        length = std::strlen(data);
    }
    return EncodeBase64(reinterpret_cast<const unsigned char*>(data), length);
}

namespace basic_service {

bool EqualsWildcard(const std::string& text, const std::string& pattern)
{
    const char* t = text.c_str();
    const char* p = pattern.c_str();
    // Literal prefix up to the first star.
    for (; *t && *p != '*'; ++t, ++p) {
        if (*p != *t && *p != '?') {
            return false;
        }
    }
    // After a star, retry the rest of the pattern one text position later
    // each time it fails; only the last star needs remembering.
    const char* resume = nullptr;
    const char* retry = nullptr;
    while (*t) {
        if (*p == '*') {
            if (!*++p) {
                return true;
            }
            resume = p;
            retry = t + 1;
        } else if (*p == *t || *p == '?') {
            ++p;
            ++t;
        } else {
            p = resume;
            t = retry++;
        }
    }
    while (*p == '*') {
        ++p;
    }
    return !*p;
}

bool EqualsWildcard(const std::string& text, const std::set<std::string>& patterns)
{
    for (const std::string& pattern : patterns) {
        if (EqualsWildcard(text, pattern)) {
            return true;
        }
    }
    return false;
}

}  // namespace basic_service

UniqueNameFactory::UniqueNameFactory(size_t count) : mWords(count, 0) {}

void UniqueNameFactory::Init(bool random)
{
    threading::BasicLock<> guard(*this);
    if (!random) {
        std::fill(mWords.begin(), mWords.end(), 0);
        return;
    }
    const size_t bytes = mWords.size() * sizeof(uint32_t);
    if (bytes > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(mWords.data()), static_cast<int>(bytes)) != 1) {
        FullLog(LogError) << HX_LOG_POS << "RAND_bytes failed; unique names are seeded from the system device";
        std::random_device device;
        for (uint32_t& word : mWords) {
            word = device();
        }
    }
}

char* strlwr(char* text)
{
    for (char* c = text; c && *c; ++c) {
        if (*c >= 'A' && *c <= 'Z') {
            *c = static_cast<char>(*c + 0x20);
        }
    }
    return text;
}

char* strupr(char* text)
{
    for (char* c = text; c && *c; ++c) {
        if (*c >= 'a' && *c <= 'z') {
            *c = static_cast<char>(*c - 0x20);
        }
    }
    return text;
}

std::string UniqueNameFactory::GetNextName()
{
    threading::BasicLock<> guard(*this);
    if (mWords.empty()) {
        return {};
    }
    // Host byte order, as the names have always been spelled.
    std::string bytes(mWords.size() * sizeof(uint32_t), '\0');
    std::memcpy(bytes.data(), mWords.data(), bytes.size());
    std::string name = Base64Encode(nullptr, bytes.data(), bytes.size());
    ++mWords.back();
    return name;
}

std::ostream& inct(std::ostream& os)
{
    FullLog::incTab(1.0f);
    return os;
}

std::ostream& dect(std::ostream& os)
{
    FullLog::incTab(-1.0f);
    return os;
}

}  // namespace hx
