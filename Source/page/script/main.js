// ---------------------------------------------------------------- start-up
// Builds the page's parts, each handed what it uses, then draws the first frame, wires the events
// and tells the plug-in the page is ready. Runs last: every other script file only defines.
function startPage() {
    // The old Internet Explorer web view shows the notice in the markup and nothing else.
    if (document.documentElement.classList.contains("talvor-legacy-webview")) return;

    const { DEFAULT_NOTES, DEFAULT_CCS, readLiveNotes, readLiveCcs, normaliseEngineOrder } = TalvorCommon;
    const page = createPageState();
    const el = collectElements();
    const bridge = createBridge();
    const render = createRender({ page, el, bridge, afterState: () => { archive.refreshAfterState(); waveform.wake(); } });
    const archive = createArchive({ page, el, bridge, render });
    const archiveEdits = createArchiveEdits({ page, el, bridge, render, archive });
    const transfer = createTransfer({ page, el, bridge, render, archive });
    const keeper = createKeeperMotion({ page, el, archiveOpen: archive.archiveOpen });
    const waveform = createWaveform({ page, el, archiveOpen: archive.archiveOpen, keeper });
    const menu = createMenu({ page, el, bridge, render });
    const update = createUpdate({ el, bridge, menu });
    const demo = createDemo({ page, el, render, archive, waveform });
    const interactions = createInteractions({ page, el, bridge, render, archive, archiveEdits, transfer, demo, menu, update });

    bridge.receiveStates(render.applyTalvorState);
    // Exposed for the browser tests' timing of a state document with its redraw.
    window.talvorPage = { applyTalvorState: render.applyTalvorState, renderArchive: archive.renderArchive, fitUi: menu.fitUi,
                          normaliseEngineOrder: normaliseEngineOrder };

    menu.fitUi();
    window.addEventListener("resize", () => { menu.fitUi(); archive.scheduleLineage(); });

    menu.buildScaleMenu();
    menu.setUiScale(bridge.storageGet("talvorUiScale") === null ? 100 : bridge.storageGet("talvorUiScale"), false);
    setTimeout(() => bridge.talvorEmit("setUiScale", { percent: page.uiScalePercent }), 80);
    menu.setTooltips(bridge.storageGet("talvorTooltips") === "1");
    menu.setLowPerformance(bridge.storageGet("talvorLowPerformance") === "1");
    page.liveMidiNotes = menu.readStoredLive("talvorLiveNotes", readLiveNotes, DEFAULT_NOTES);
    page.liveMidiCcs = menu.readStoredLive("talvorLiveCcs", readLiveCcs, DEFAULT_CCS);

    render.buildKeeper();
    render.buildEngineLocks();
    render.buildFractureTiming();
    waveform.buildWaveform();
    archive.buildPills();
    menu.buildLiveGrid();
    render.redrawMutes();
    render.redrawGlobalMix();
    render.redrawHistory();
    render.redrawUndo();
    waveform.start();

    interactions.listen();
    menu.listen();
    update.listen();
    archive.listen();
    archiveEdits.listen();
    transfer.listen();

    if (bridge.hasBridge) bridge.talvorEmit("ready");
}

startPage();
