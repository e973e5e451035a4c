#pragma once

// The words of a transfer's stages and outcomes (core/link/gatewaylink.h reports them as values), the
// same in the window's Update page and in veyra-cli.

#include <QString>

#include "core/link/gatewaylink.h"

namespace TransferWords {

// The status line of a stage.
QString stageLine(GatewayLink::Transfer transfer, GatewayLink::TransferStage stage);

// The lines of an outcome, joined by '\n' (never empty).
QString outcomeText(const GatewayLink::TransferResult& result);

} // namespace TransferWords
