// The log channels of the analytics library.
#pragma once

#include "core/log/log.h"

namespace qeb {
namespace analytics {

const zorv::log::Source& AnalyticsLog();            // "Analytics"
const zorv::log::Source& EventProcessorLog();       // "AnalyticsEventProcessor"
const zorv::log::Source& MeasurementProtocolLog();  // "Analytics_MP"

}  // namespace analytics
}  // namespace qeb
