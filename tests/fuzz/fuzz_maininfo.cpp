// Main information and installation settings: the 81-byte block (and every shorter or longer one)
// through the system information and overview decoders, as the window runs them one after the other,
// and the settings read-back reply.

#include "fuzzinput.h"

#include "core/history/records.h"

#include "core/status/overview.h"
#include "core/status/systeminfo.h"
#include "core/status/systemstate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::quiet();
    Fuzz::Input input(data, size);
    const bool wholeAsReply = input.flag();
    const int code = static_cast<qint8>(input.byte());
    const QByteArray info = input.rest();

    const SystemInfo::Fields fields = SystemInfo::decode(info);
    SystemInfo::setupLists(fields.serial);
    SystemInfo::inverterListIndex(code);
    SystemInfo::inverterCode(SystemInfo::inverterName(code));
    const Overview::Values values = Overview::decode(info, fields.serial, fields.bmsCount);
    FUZZ_CHECK(values.bmsList.size() <= 255);
    // The BMU, then one history log per module up to the 64 the BMU keeps.
    FUZZ_CHECK(values.historySources.size() == qMin(values.bmsList.size(), HistoryRecord::MaxModules) + 1);
    for (int address = 0x04FF; address <= 0x0514; ++address) {
        const quint16 value = Overview::liveRegister(info, address);
        if (address < 0x0500 || address > 0x0513)
            FUZZ_CHECK(value == 0);
    }

    // The settings reply (the whole input, or its first 11 bytes), read with the serial the block gave.
    const QByteArray reply = wholeAsReply ? info : info.left(11);

    // The same block and reply as one system state.
    SystemState state = SystemState::fromMainInformation(info);
    FUZZ_CHECK(state.valid == (info.size() == SystemInfo::Byte::MainInfoSize));
    if (state.valid) {
        state.applyConfiguration(reply);
        FUZZ_CHECK(state.mainInformation.size() == SystemInfo::Byte::MainInfoSize);
    }
    state.toJson();
    const SystemInfo::Configuration config = SystemInfo::decodeConfiguration(reply, fields.serial);
    if (config.valid) {
        FUZZ_CHECK(config.inverterCode >= 0 && config.inverterCode <= 16);
        SystemInfo::SetupInput setup;
        setup.inverter = config.inverterName;
        setup.moduleCount = config.moduleCount;
        setup.batteryTypeIndex = config.batteryTypeIndex;
        setup.gridIndex = config.gridIndex;
        setup.phaseIndex = config.phaseIndex;
        SystemInfo::buildSetupRequest(setup);
    }
    return 0;
}
