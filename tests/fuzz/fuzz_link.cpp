// The gateway link in simulation, driven by the input: which system, which faults, what the user
// presses and when, and what the network does to each reply all come from the input's bytes. The
// session's own checks must hold: nothing false reported as success, nothing handed up that the device
// did not hold, every command ended in its bound; and nothing may crash.

#include "fuzzinput.h"

#include "tools/dst/simulation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::quiet();
    Dst::BytesEntropy entropy(data, size);
    Dst::Options options;
    options.steps = 12;
    const Dst::Result result = Dst::runSession(entropy, options);
    for (const Dst::Violation& v : result.violations)
        fprintf(stderr, "step %d, %lld ms: %s\n  system: %s\n", v.step, static_cast<long long>(v.atMs),
                qPrintable(v.text), qPrintable(result.system));
    FUZZ_CHECK(result.violations.isEmpty());
    return 0;
}
