// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Reading a settings-format file; whatever is accepted must survive a write and a second read.

#include <common/settings.h>
#include <test/fuzz/fuzz_scratch.h>
#include <util/fs.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

fs::path ScratchFile(const char* name)
{
    static const fs::path dir = FuzzScratch::MakeDir("settings_");
    return dir / fs::path{name};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path in_file = ScratchFile("in.json");
    FuzzScratch::WriteInput(in_file, data, size);

    std::map<std::string, common::SettingValue> values;
    std::vector<std::string> errors;
    const bool ok = ReadSettingsJson(in_file, values, errors);
    assert(ok == errors.empty());
    if (!ok) {
        assert(values.empty());
        return 0;
    }
    assert(!values.contains(SETTINGS_WARNING_KEY));

    const fs::path out_file = ScratchFile("out.json");
    assert(WriteSettingsJson(out_file, values, errors));
    std::map<std::string, common::SettingValue> again;
    assert(ReadSettingsJson(out_file, again, errors));
    assert(again.size() == values.size());
    for (const auto& [key, value] : values) {
        assert(again.at(key).write() == value.write());
    }
    return 0;
}
