// A string property from the server's stack read as the session component
// reads it: an option string for the certificate file (an include names no
// file to read), then the whole text through the connect-string converter.
// No crash, and the certificate file is stored only with a value.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "conference/ConnectStringConverter.h"
#include "FullLog.h"
#include "facade/GlobalProperties.h"
#include "engine/StandardInterface.h"
#include "configuration/MapPropertyStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    // Kept between texts, as the component keeps it.
    static std::unique_ptr<hx::commandLineInterface> parser;
    const std::string text(reinterpret_cast<const char*>(data), size);
    hx::configuration::MapPropertyStore store;
    varno::ConnectStringConverter converter;
    varno::VarnoComponent::ApplyStackStringProperty(text, parser, store, converter);
    std::string certificate;
    if (store.GetPropertyAsString(al::GlobalProperties::server_data::ConnectionCertFilePn, certificate, true) &&
        certificate.empty()) {
        __builtin_trap();
    }
    return 0;
}
