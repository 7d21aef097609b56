#pragma once

// Host parameter IDs and display names. Hosts store automation under these IDs: never rename.
namespace talvor::params
{
constexpr int versionHint = 1;

constexpr const char* fracture = "fracture";
constexpr const char* offer = "offer";
constexpr const char* mutePersistence = "mutePersistence";
constexpr const char* globalMix = "globalMix";
constexpr const char* fractureTiming = "fractureTiming";

// By engine index.
constexpr const char* bypassIds[] = { "erosionBypass", "scatterBypass", "veilBypass", "mirrorBypass" };
constexpr const char* soloIds[] = { "erosionSolo", "scatterSolo", "veilSolo", "mirrorSolo" };
constexpr const char* bypassNames[] = { "Erosion Bypass", "Scatter Bypass", "Veil Bypass", "Mirror Bypass" };
constexpr const char* soloNames[] = { "Erosion Solo", "Scatter Solo", "Veil Solo", "Mirror Solo" };
} // namespace talvor::params
