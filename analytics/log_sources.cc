/*
 * Defines the analytics log sources as compile-time constants, so they are ready before any
 * start-up code runs, and hands them out by reference through accessor functions.
 */
#include "analytics/log_sources.h"

namespace qeb {
namespace analytics {

namespace {
constexpr zorv::log::Source kAnalytics("Analytics");
constexpr zorv::log::Source kEventProcessor("AnalyticsEventProcessor");
constexpr zorv::log::Source kMeasurementProtocol("Analytics_MP");
}  // namespace

const zorv::log::Source& AnalyticsLog() { return kAnalytics; }
const zorv::log::Source& EventProcessorLog() { return kEventProcessor; }
const zorv::log::Source& MeasurementProtocolLog() { return kMeasurementProtocol; }

}  // namespace analytics
}  // namespace qeb
