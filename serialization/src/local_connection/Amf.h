#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "mem/MemoryAtomList.h"

// Single values of the Action Message Format, written to and read from a raw
// byte buffer through a cursor that each call advances past what it wrote or
// read. Only the kinds the local connection exchanges: AMF0 numbers and
// strings, AMF3 integers, strings, byte arrays and array lengths.
//
// Variable-length numbers ("7-bit groups") carry 7 bits in every byte, most
// significant group first, 0x80 on all but the last; the writers emit at
// most four groups (28 bits). AMF0 lengths and numbers are big-endian.
//
// Writers trust the caller to have room. Readers take the end of the input:
// a value that would run past it is refused (false) with the cursor and the
// output left as they were. Readers skip a type marker byte without looking
// at it; callers check markers themselves.
namespace flash {

void WriteAMF0Number(unsigned char*& cursor, const double& value);
// The low 16 bits of the length only: callers pass strings below 64 KiB.
void WriteAMF0String(unsigned char*& cursor, const std::string& value);
// A negative value is written as its low 28 bits.
void WriteAMF3Integer(unsigned char*& cursor, int value);
void WriteAMF3String(unsigned char*& cursor, const std::string& value);
// No marker: n * 2, plus 1 for an inline (not reference) length.
void WriteAMF3ArrayLen(unsigned char*& cursor, unsigned n, bool reference);
// The same value always in three bytes, to be overwritten in place once the
// length is known; bits above bit 20 are dropped.
void WriteFixAMF3ArrayLen(unsigned char*& cursor, unsigned n, bool reference);
void WriteAMFData(unsigned char*& cursor, const unsigned char* src, unsigned n);
// Takes n bytes (at most what the list holds) from the front of the list.
void WriteAMFData(unsigned char*& cursor, hx::mem::MemoryAtomList& src, unsigned n);
void WriteAMFData(unsigned char*& cursor, hx::mem::MemoryAtomList& src);

// The encoded sizes, for callers that must know the room first.
unsigned AMF3GroupsSize(uint32_t value);
unsigned AMF3StringSize(const std::string& value);

bool ReadAMF0Number(const unsigned char*& cursor, const unsigned char* end, double& value);
bool ReadAMF0String(const unsigned char*& cursor, const unsigned char* end, std::string& value);
bool ReadAMF0LongString(const unsigned char*& cursor, const unsigned char* end, std::string& value);
// Groups for as long as the top bit is set; the low 32 bits of the sum.
bool ReadAMF3Integer(const unsigned char*& cursor, const unsigned char* end, uint32_t& value);
// The low bit of the length (inline or reference) is not examined.
bool ReadAMF3String(const unsigned char*& cursor, const unsigned char* end, std::string& value);
// As ReadAMF3String, appending the bytes to the list.
bool ReadAMF3String(hx::mem::MemoryAtomList& out, const unsigned char*& cursor, const unsigned char* end);
bool ReadAMF3ByteArray(hx::mem::MemoryAtomList& out, const unsigned char*& cursor, const unsigned char* end);
// No marker: (length, whether it is a reference).
bool ReadAMF3ArrayLen(const unsigned char*& cursor, const unsigned char* end, std::pair<unsigned, bool>& value);

}  // namespace flash
