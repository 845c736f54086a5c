// The plug-in's features, in the order SDK_Init starts them and SDK_CleanUp stops them. A feature
// with something to start, stop or end at a logout adds its row here.
#include <iterator>

#include "alarm/alarm_feature.h"
#include "core/feature.h"
#include "media/download.h"
#include "media/playback.h"
#include "upgrade/upgrade.h"

namespace {

const core::Feature kFeatures[] = {
    {&alarms::Start, &alarms::Stop, {&alarms::DetachSubscription, &alarms::FinishSubscription}},
    {&media::StartPlayback, &media::StopPlayback, {}},
    {&media::StartDownloads, &media::StopDownloads, {}},
    {&upgrade::Start, &upgrade::Stop, {}},
};
static_assert(std::size(kFeatures) <= core::kMostFeatures);

}  // namespace

core::FeatureTable core::Features() { return {kFeatures, std::size(kFeatures)}; }
