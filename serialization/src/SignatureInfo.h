#pragma once

#include <vector>

namespace sl {

class TypeInfo;

// The result and argument types of one reflected method, in parameter
// order; a parameter's reference and const qualifiers are not part of its
// type. All methods of one pointer-to-member type share one signature, built
// once under the type-creation lock and read-only after.
class SignatureInfo {
public:
    explicit SignatureInfo(bool isStatic) : mIsStatic(isStatic) {}
    SignatureInfo(const SignatureInfo&) = delete;
    SignatureInfo& operator=(const SignatureInfo&) = delete;

    // The void description for methods without result.
    const TypeInfo* mResultType = nullptr;
    std::vector<const TypeInfo*> mArgumentTypes;
    bool mIsStatic;
};

}  // namespace sl
