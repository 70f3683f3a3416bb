// Arbitrary bytes as a store's file: reading must never raise, hang or crash,
// and what the store writes back must read back to the same document.

#include "support/Files.h"
#include "xmlstore/HandOff.h"
#include "xmlstore/SectionCollection.h"
#include "xmlstore/XMLIniFile.h"
#include "xmlstore/xmlworks.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The store's file for every input; removed when the run ends.
class TScratchFile {
public:
    TScratchFile()
        : FPath(std::filesystem::temp_directory_path() / ("tardigo-fuzz-" + std::to_string(getpid()) + ".xml"))
    {}
    ~TScratchFile()
    {
        std::error_code ignored;
        std::filesystem::remove(FPath, ignored);
    }
    TScratchFile(const TScratchFile&) = delete;
    TScratchFile& operator=(const TScratchFile&) = delete;
    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

const std::filesystem::path& ScratchFile()
{
    static const TScratchFile file;
    return file.Path();
}

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_xmlstore: %s\n", what);
        std::abort();
    }
}

void CheckCollection(std::string_view text)
{
    xmlstore::TSectionCollection sections;
    sections.LoadFromXML(text);
    const std::string written = sections.GetXML();
    xmlstore::TSectionCollection again;
    again.LoadFromXML(written);
    Check(again.GetXML() == written, "a written document does not read back to itself");
}

void CheckIniFile(std::string_view bytes)
{
    const std::filesystem::path& file = ScratchFile();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    try {
        xmlstore::LoadHandOff(file);
    } catch (const xmlstore::EXMLException&) {
        // A damaged hand-off file is reported by the conversion of its count.
    }
    const std::string rewritten = testsupport::ReadFile(file);
    {
        xmlstore::TXMLIniFile ini(file);
    }
    Check(testsupport::ReadFile(file) == rewritten, "a rewritten store changes when it is read again");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckCollection(bytes);
    CheckIniFile(bytes);
    return 0;
}
