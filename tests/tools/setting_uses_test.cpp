// The command's uses of the table of encode settings: every entry has one,
// and the entries hold together (a record key for what shapes the frames,
// an alternative beside the key it is a value of), so that a new entry
// missing its use or a field fails here rather than when an option is given.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cli/setting_uses.h"
#include "cli/tool_error.h"
#include "settings/encode_settings.h"

namespace pelorin::tool {
namespace {

using settings::BatchForm;
using settings::Setting;

TEST(SettingUses, EveryEntryHasAUseAndTheFieldsItNeeds) {
    std::set<std::string_view> names, recordKeys, ownKeys;
    for (const Setting& setting : settings::EncodeSettings()) {
        SCOPED_TRACE(std::string(setting.name));
        EXPECT_TRUE(names.insert(setting.name).second) << "two entries of one name";
        const SettingUse* use = nullptr;
        ASSERT_NO_THROW(use = &UseOf(setting.name));
        ASSERT_NE(use->read, nullptr);
        EXPECT_EQ(use->record != nullptr, setting.shapesFrames) << "a record exactly for what shapes the frames";
        if (setting.shapesFrames) {
            EXPECT_TRUE(recordKeys.insert(setting.recordKey).second) << "two settings, one key";
        }
        EXPECT_FALSE(setting.help.empty());
        EXPECT_FALSE(setting.manual.empty());
        if (setting.kind == settings::ValueKind::kWhole || setting.kind == settings::ValueKind::kDecimal) {
            EXPECT_LT(setting.lowest, setting.highest);
            EXPECT_FALSE(setting.accepts.empty());
        }
        EXPECT_EQ(setting.batchKey.empty(), setting.batchForm == BatchForm::kNone);
        if (setting.batchForm != BatchForm::kNone && setting.batchForm != BatchForm::kAlternative) {
            EXPECT_TRUE(ownKeys.insert(setting.batchKey).second) << "two settings own one batch key";
        }
    }
    // An alternative is a second value of a key some setting owns.
    for (const Setting& setting : settings::EncodeSettings()) {
        if (setting.batchForm == BatchForm::kAlternative) {
            EXPECT_TRUE(ownKeys.contains(setting.batchKey)) << setting.name;
        }
    }
}

TEST(SettingUses, NumbersReadAsTheTableSays) {
    const Setting& rate = settings::SettingNamed("rate");
    struct Case {
        const char* text;
        const char* problem;  // none for a value
    };
    const Case cases[] = {
        {"3000", nullptr},
        {"0768000", nullptr},
        {"2999", "is out of range; give a sample rate in Hz from 3000 to 768000"},
        {"99999999999999999999999999", "is out of range; give a sample rate in Hz from 3000 to 768000"},
        {"", "is not a decimal number; give a sample rate in Hz from 3000 to 768000"},
        {"8e3", "is not a decimal number; give a sample rate in Hz from 3000 to 768000"},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> problem = settings::ValueProblem(rate, c.text);
        EXPECT_EQ(problem.value_or(""), c.problem ? c.problem : "") << c.text;
        if (!c.problem) {
            EXPECT_EQ(ReadNumber(rate, c.text), std::stod(c.text));
        }
    }
    const Setting& gain = settings::SettingNamed("gain");
    EXPECT_EQ(ReadNumber(gain, "+1.5"), 1.5);
    EXPECT_EQ(ReadNumber(gain, "-.25"), -0.25);
    EXPECT_EQ(settings::ValueProblem(gain, "inf").value_or(""),
              "is not a decimal number; give a level change in dB, a decimal number from -96 to +48");
    EXPECT_THROW(ReadNumber(gain, "48.01"), UsageError);
}

}  // namespace
}  // namespace pelorin::tool
