// The encryption layer reads frames from the peer's bytes and hands the
// layer above the byte counts it asks for. Whatever arrives, it must end,
// hand up no more bytes than the frames carried, and either deliver or
// close with sl_DataContentError.
// Input: the two counts the layer above asks for (the first byte, the second
// byte's low 7 bits times 16), then the peer's bytes. With the second byte's
// top bit set, the rest is what a peer holding the session key writes:
// pieces, each behind a 2-byte length (little endian), sealed as one frame
// each, or, when the length's top bit is set, encrypted as one bare message
// on the chain, so that length blocks and bodies of any plaintext arrive
// decryptable; the pieces arrive one at a time, after the reads. Frames of
// genuine packages only must hand up their bytes in order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../tests/presentation/PipeLayer.h"
#include "FullLog.h"
#include "presentation/EncryptionFrame.h"
#include "presentation/EncryptionLayer.h"

namespace {

using Chain = sl::EncryptionLayer<sl::test::PipeLayer>;
using Bytes = std::vector<unsigned char>;

const unsigned char kKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
const unsigned char kIv[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// The peer's bytes for sealed pieces, one entry a piece; genuine is cleared
// when a bare message is among them, and plain collects the bytes of the
// frames.
std::vector<Bytes> Sealed(const uint8_t* data, size_t size, Bytes& plain, bool& genuine)
{
    sl::EncryptionHelper cipher;
    if (!cipher.setKey(kKey, sizeof kKey) || !cipher.initCipherEncrypt_cbc(kIv, sizeof kIv)) {
        __builtin_trap();
    }
    std::vector<Bytes> wire;
    size_t at = 0;
    while (size - at >= 2) {
        const size_t header = data[at] | data[at + 1] << 8;
        at += 2;
        const size_t length = std::min(header & 0x7FFF, size - at);
        Bytes out;
        const bool written = (header & 0x8000) != 0
                                 ? cipher.encryptUpdate_cbc(out, data + at, length)
                                 : sl::EncryptionFrame::Write(cipher, data + at, length, out);
        if (!written) {
            __builtin_trap();
        }
        if ((header & 0x8000) != 0) {
            genuine = false;
        } else {
            plain.insert(plain.end(), data + at, data + at + length);
        }
        wire.push_back(std::move(out));
        at += length;
    }
    return wire;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    if (size < 2) {
        return 0;
    }
    const uint32_t counts[] = {data[0], static_cast<uint32_t>(data[1] & 0x7F) * 16u};
    const bool sealed = (data[1] & 0x80) != 0;
    Bytes plain;
    bool genuine = sealed;
    const std::vector<Bytes> pieces =
        sealed ? Sealed(data + 2, size - 2, plain, genuine) : std::vector<Bytes>{Bytes(data + 2, data + size)};
    size_t wireBytes = 0;
    for (const Bytes& piece : pieces) {
        wireBytes += piece.size();
    }
    sl::test::ChainEnd<Chain> end;
    sl::CONNECTION_SETTINGS settings;
    end.chain().Connect(settings);
    end.pipe().ReportProperties(" --netLayerCryptoKey \"00112233445566778899AABBCCDDEEFF\""
                                " --netLayerIV \"0102030405060708\"");
    end.pipe().ReportConnect(hx::NoError);
    if (!sealed) {
        end.pipe().Inject(pieces[0]);
    }
    for (uint32_t count : counts) {
        sl::SerialScatterGather package;
        bool done = false;
        end.chain().Read(count, package, &done);
        if (done) {
            Bytes taken(package.size());
            package.copy(taken.data());
            end.top().mBytes.insert(end.top().mBytes.end(), taken.begin(), taken.end());
        }
        end.pipe().Pump();
    }
    for (const Bytes& piece : pieces) {
        if (sealed) {
            end.pipe().Inject(piece);
        }
        end.pipe().Pump();
    }
    const Bytes& up = end.top().mBytes;
    if (up.size() > wireBytes) {
        __builtin_trap();
    }
    if (genuine && (up.size() > plain.size() || !std::equal(up.begin(), up.end(), plain.begin()))) {
        __builtin_trap();
    }
    for (const std::string& event : end.top().mEvents) {
        if (event.rfind("close ", 0) == 0 && event != "close " + std::to_string(hx::sl_DataContentError)) {
            __builtin_trap();
        }
    }
    return 0;
}
