// ---------------------------------------------------------------- element references
// The elements the script drives, looked up once by id (see markup.html).
function collectElements() {
    const { $ } = TalvorCommon;
    const el = {};
    ["plugin", "overlay", "archiveSearchWrap", "archiveSearchInput", "archiveSearchClear", "modalCount",
     "tabAll", "tabAllCount", "tabFav", "tabFavCount", "mergeToolbar", "mergeAction", "mergeCancel",
     "vesselToggle", "tagToggle", "vesselPanel", "vesselFilters", "tagPanel", "selectedJumpUp", "selectedJumpDown",
     "modalBody", "lineageSvg", "emptyMsg", "remnantList", "filterCount", "liveSetupOverlay", "liveSetupGrid",
     "updateOverlay", "updateState", "updateDetail", "updateDownload", "lostSweep", "lostText", "presSweep",
     "presText", "singSweep", "singText", "collapseOverlay", "eventBadge", "versionMenuBtn", "systemMenu",
     "scaleMenu", "tooltipsToggle", "tooltipsValue", "lowPerfToggle", "lowPerfValue", "fractureBtn", "fractureTiming", "offerBtn",
     "collapseTimerWrap", "collapseTimerFill", "collapseTimerLabel", "engineOrderResetBtn", "mutePersistBtn",
     "keeperSvg", "keeperStatus", "fragmentLabel", "fragmentTitle", "fragmentFate", "morphBtn", "fragTag",
     "waveformArea", "waveGhost", "waveform", "waveEnergy", "waveReadout", "fragmentProps", "archiveCount",
     "archiveNotSaved", "globalMixValue", "globalMixFill", "globalMixSlider", "bLeft", "bRight", "talvorTooltip",
     "historyBack", "historyForward", "historyPos", "undoDelete", "importRemnants", "exportRemnants", "dropLayer", "talvorNotice"
    ].forEach((id) => { el[id] = $(id); });
    el.lineageWires = $("lineageWires");
    el.globalMix = document.querySelector(".global-mix");
    el.archiveBtn = document.querySelector(".archive-btn");
    return el;
}
