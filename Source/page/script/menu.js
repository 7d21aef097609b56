// ---------------------------------------------------------------- system menu
// The version button's menu and what it sets: the UI scale (and the zoom that follows the window),
// guidance tooltips, low performance and the website and manual links; also the live setup grid,
// kept for the mappings although its menu row is disabled.
function createMenu({ page, el, bridge, render }) {
    const { TALVOR_SITE_URL, $, root, now, clamp, setText } = TalvorCommon;
    const { talvorEmit, openExternal, storageGet, storageSet } = bridge;
    const { clearResultLayers } = render;
    const SCALE_OPTIONS = [75, 100, 125, 150, 175, 200];

    let tooltipsEnabled = false;

    // ---------------------------------------------------------------- scale
    // The instrument keeps its 1000 x 420 design and is zoomed to the window; the user's percentage
    // resizes the window (through the plug-in) and scales only the guidance tooltip here.
    function fitUi() {
        const w = window.innerWidth, h = window.innerHeight;
        const scale = clamp(Math.min(w / 1000, h / 420), 0.75, 2.0);
        const st = root.style;
        st.setProperty("--ui-scale", String(scale));
        st.setProperty("--ui-zoom", scale.toFixed(4));
        st.setProperty("--ui-transform-scale", "1");
        st.setProperty("--guidance-scale", (page.uiScalePercent / 100).toFixed(2));
        const m = scale <= 0.8 ? 20 : 54;
        st.setProperty("--archive-modal-width", Math.min(w - m, Math.max(700 * scale, w - m)) + "px");
        st.setProperty("--archive-modal-height", Math.min(h - m, Math.max(286 * scale, h - m)) + "px");
    }

    function normaliseScale(v) {
        const n = typeof v === "number" ? v : parseFloat(v);
        if (!isFinite(n)) return 100;
        const c = clamp(n, 75, 200);
        let best = SCALE_OPTIONS[0];
        for (const o of SCALE_OPTIONS) if (Math.abs(o - c) < Math.abs(best - c)) best = o;
        return best;
    }

    function setUiScale(percent, send) {
        page.uiScalePercent = normaliseScale(percent);
        storageSet("talvorUiScale", String(page.uiScalePercent));
        document.body.classList.toggle("scale-75", page.uiScalePercent === 75);
        el.scaleMenu.querySelectorAll(".menu-scale").forEach((b) => b.classList.toggle("active", +b.dataset.scale === page.uiScalePercent));
        fitUi();
        if (send) talvorEmit("setUiScale", { percent: page.uiScalePercent });
    }

    // ---------------------------------------------------------------- system menu, guidance, low performance
    function buildScaleMenu() {
        for (const s of SCALE_OPTIONS) {
            const b = document.createElement("button");
            b.type = "button";
            b.className = "menu-scale";
            b.dataset.scale = String(s);
            b.textContent = s + "%";
            el.scaleMenu.appendChild(b);
        }
    }
    function setMenuOpen(open) {
        el.systemMenu.classList.toggle("open", open);
        el.versionMenuBtn.classList.toggle("open", open);
    }
    function setTooltips(on) {
        tooltipsEnabled = on;
        storageSet("talvorTooltips", on ? "1" : "0");
        document.body.classList.toggle("tooltips-enabled", on);
        setText(el.tooltipsValue, on ? "On" : "Off");
        el.tooltipsValue.classList.toggle("on", on);
        if (!on) hideTooltip();
    }
    function setLowPerformance(on) {
        page.lowPerformance = on;
        storageSet("talvorLowPerformance", on ? "1" : "0");
        document.body.classList.toggle("low-performance", on);
        setText(el.lowPerfValue, on ? "On" : "Off");
        el.lowPerfValue.classList.toggle("on", on);
        if (now() >= page.talvorResultActiveUntil) clearResultLayers();
    }

    let tipPending = false, tipX = 0, tipY = 0, tipTarget = null;
    function hideTooltip() { el.talvorTooltip.classList.remove("visible"); }
    function onTooltipMove(e) {
        tipX = e.clientX; tipY = e.clientY; tipTarget = e.target;
        if (tipPending) return;
        tipPending = true;
        requestAnimationFrame(updateTooltip);
    }
    function updateTooltip() {
        tipPending = false;
        if (!tooltipsEnabled || page.engineDrag || page.remnantMouseState) { hideTooltip(); return; }
        const t = tipTarget instanceof Element ? tipTarget : null;
        if (!t || t.closest(".overlay")) { hideTooltip(); return; }
        const holder = t.closest("[data-tip]");
        const text = holder ? holder.getAttribute("data-tip").trim() : "";
        if (!text) { hideTooltip(); return; }
        const tip = el.talvorTooltip;
        if (tip.textContent !== text) tip.textContent = text;
        const s = clamp(page.uiScalePercent / 100, 0.75, 2);
        const w = 230 * s, h = 58 * s;
        const left = clamp(tipX + 14, 8, window.innerWidth - w - 8);
        const above = holder.classList.contains("global-mix") || holder.getBoundingClientRect().bottom > window.innerHeight - 86;
        const top = above ? Math.max(8, tipY - h - 14) : Math.min(window.innerHeight - h - 8, tipY + 14);
        tip.style.left = left + "px";
        tip.style.top = top + "px";
        tip.classList.add("visible");
    }

    // ---------------------------------------------------------------- live setup grid (kept for the mappings)
    function buildLiveGrid() {
        const notes = ["FRACTURE", "OFFER", "DELTA", "MORPH", "MUTE EROSION", "MUTE SCATTER", "MUTE VEIL", "MUTE MIRROR",
                       "SOLO EROSION", "SOLO SCATTER", "SOLO VEIL", "SOLO MIRROR", "LOCK EROSION", "LOCK SCATTER", "LOCK VEIL", "LOCK MIRROR"];
        const names = notes.concat(["MIX CC", "PRESSURE CC", "MACRO CC"]);
        names.forEach((n, i) => {
            const l = document.createElement("span"); l.textContent = n;
            const inp = document.createElement("input"); inp.type = "number"; inp.min = "0"; inp.max = "127";
            inp.value = String(i < notes.length ? page.liveMidiNotes[i] : page.liveMidiCcs[i - notes.length]);
            el.liveSetupGrid.appendChild(l); el.liveSetupGrid.appendChild(inp);
        });
    }
    // read: TalvorCommon.readLiveNotes or readLiveCcs
    function readStoredLive(key, read, defaults) {
        try {
            const v = JSON.parse(storageGet(key));
            return read(v) || defaults.slice();
        } catch (e) { return defaults.slice(); }
    }

    function listen() {
        el.versionMenuBtn.addEventListener("click", () => setMenuOpen(!el.systemMenu.classList.contains("open")));
        // Capture phase on the document: the press handling stops presses there on their way down,
        // and a press on FRACTURE or a tab must close the menu all the same.
        document.addEventListener("pointerdown", (e) => {
            if (!el.systemMenu.classList.contains("open")) return;
            if (e.target.closest && (e.target.closest("#systemMenu") || e.target.closest("#versionMenuBtn"))) return;
            setMenuOpen(false);
        }, true);
        el.tooltipsToggle.addEventListener("click", () => setTooltips(!tooltipsEnabled));
        el.lowPerfToggle.addEventListener("click", () => setLowPerformance(!page.lowPerformance));
        $("websiteLink").addEventListener("click", () => { setMenuOpen(false); openExternal(TALVOR_SITE_URL); });
        // The plug-in knows whether the guide is installed: it opens that, else the vendor's manual.
        $("manualLink").addEventListener("click", () => { setMenuOpen(false); talvorEmit("openManual", {}); });

        document.addEventListener("mousemove", onTooltipMove);
        document.documentElement.addEventListener("mouseleave", hideTooltip);
    }

    return { fitUi, setUiScale, buildScaleMenu, setMenuOpen, setTooltips, setLowPerformance, buildLiveGrid, readStoredLive, listen };
}
