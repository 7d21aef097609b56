// ---------------------------------------------------------------- instrument interactions
// What the user's presses on the instrument do: the press handling shared by every button (the
// archive's and the menu's included), the instrument's own buttons, the engine cells (click to
// mute, right-click to solo, drag to reorder) with their padlocks, the fracture timing and the
// global mix slider.
function createInteractions({ page, el, bridge, render, archive, archiveEdits, transfer, demo, menu, update }) {
    const { ENGINE_KEYS, FRACTURE_TIMINGS, now, clamp, numOr, normaliseEngineOrder, orderIndices, root, focusOutOfDialog } = TalvorCommon;
    const { hasBridge, talvorEmit } = bridge;
    const { selectedRecord, redrawMutes, redrawMorph, redrawTag, redrawGlobalMix, canLock, redrawLocks, redrawFracture } = render;
    const { openArchive, closeArchive, closePanels, renderArchive, setTab, togglePanel, onSearchClear, jumpToSelected } = archive;
    const { doMerge, endMergeMode, onStarPress, onDeletePress, finishRowPress } = archiveEdits;
    const { onUndoPress, onImportPress, onExportPress, onRowExportPress } = transfer;
    const { demoFracture, demoOffer } = demo;
    const { setUiScale, setMenuOpen } = menu;
    const { onUpdateDownload } = update;

    // ---------------------------------------------------------------- press handling
    // One capture-phase handler acts on the press itself (not on release) and swallows every
    // further press and click for 260 ms, so one press never fires twice.
    let pressGuardUntil = 0;
    const PRESS_TARGETS = [
        ["#fractureBtn", onFracturePress],
        ["#historyBack", () => talvorEmit("historyBack", {})],
        ["#historyForward", () => talvorEmit("historyForward", {})],
        ["#offerBtn", onOfferPress],
        ["#morphBtn", onMorphPress],
        ["#fragTag", onDeltaPress],
        ["#mutePersistBtn", onMutePersistPress],
        ["#engineOrderResetBtn", onOrderResetPress],
        [".lock-btn", onLockPress],
        [".archive-btn", () => openArchive()],
        ["[data-close]", onClosePress],
        [".tab", (t) => setTab(t.dataset.tab)],
        ["#tagToggle", () => togglePanel("tag")],
        ["#vesselToggle", () => togglePanel("vessel")],
        ["#archiveSearchClear", onSearchClear],
        ["#mergeAction", () => doMerge()],
        ["#mergeCancel", () => endMergeMode(true)],
        ["#selectedJumpUp", () => jumpToSelected()],
        ["#selectedJumpDown", () => jumpToSelected()],
        ["#updateDownload", onUpdateDownload],
        [".menu-scale", (t) => setUiScale(+t.dataset.scale, true)],
        [".r-star", (t) => onStarPress(t)],
        [".del-btn", (t) => onDeletePress(t)],
        [".exp-btn", (t) => onRowExportPress(t)],
        ["#undoDelete", onUndoPress],
        ["#importRemnants", onImportPress],
        ["#exportRemnants", onExportPress]
    ];
    const PRESS_SELECTOR = PRESS_TARGETS.map((p) => p[0]).join(",");

    function swallowAfterClose(e) {
        if (now() >= page.pressesSwallowedUntil) return false;
        e.preventDefault();
        e.stopPropagation();
        return true;
    }

    function onPressCapture(e) {
        if (swallowAfterClose(e)) return;
        const t = now();
        if (t < pressGuardUntil && e.type !== "pointerdown") { e.preventDefault(); e.stopPropagation(); return; }
        if (e.button !== 0) return;
        const target = e.target instanceof Element ? e.target : null;
        if (!target || target.closest("input, select, textarea")) return;
        const hit = target.closest(PRESS_SELECTOR);
        if (!hit) return;
        if (t < pressGuardUntil) { e.preventDefault(); e.stopPropagation(); return; }
        if (hit.disabled || hit.getAttribute("disabled") !== null || hit.classList.contains("disabled")) return;
        const entry = PRESS_TARGETS.find((p) => hit.matches(p[0]));
        e.preventDefault();
        e.stopPropagation();
        pressGuardUntil = t + 260;
        if (hit.closest("#overlay")) page.archiveInteractionUntil = Math.max(page.archiveInteractionUntil, t + 550);
        entry[1](hit, e);
    }

    function swallowWhileGuarded(e) {
        if (swallowAfterClose(e)) return;
        if (now() < pressGuardUntil) { e.preventDefault(); e.stopPropagation(); return; }
        // A click without a press before it (keyboard, or a script's click()) acts like a press;
        // a mouse click (detail 1 or more) already acted on its pointer-down.
        if (e.detail === 0) onPressCapture(e);
    }

    function onFracturePress() {
        if (el.fractureBtn.disabled) return;
        if (!talvorEmit("fracture")) demoFracture();
    }
    function onOfferPress() {
        if (!el.offerBtn.classList.contains("enabled")) return;
        if (!talvorEmit("offer")) demoOffer();
    }
    function onMorphPress() {
        if (page.selectedRemnantIndex < 0) return;
        page.morphMode = !page.morphMode;
        document.body.classList.toggle("morph-mode", page.morphMode);
        redrawMorph();
        talvorEmit("setMorphMode", { enabled: page.morphMode });
    }
    function onDeltaPress() {
        if (!page.cur || page.hostBypassed) return;
        page.deltaMode = !page.deltaMode;
        document.body.classList.toggle("delta-mode", page.deltaMode);
        redrawTag();
        talvorEmit("setDeltaMode", { enabled: page.deltaMode });
    }
    function onMutePersistPress() {
        page.mutePersistence = !page.mutePersistence;
        el.mutePersistBtn.classList.toggle("active", page.mutePersistence);
        talvorEmit("setMutePersistence", { enabled: page.mutePersistence });
    }
    function onOrderResetPress() {
        page.engineOrder = ENGINE_KEYS.slice();
        const r = !hasBridge ? selectedRecord() : null;
        if (r) r.engineOrder = page.engineOrder.slice();
        redrawMutes();
        talvorEmit("resetEngineOrder");
    }
    // A padlock press never reaches its engine cell (the press handling stops it); a disabled
    // padlock's press is left alone there and the cell ignores it (onCellPointerDown).
    function onLockPress(t) {
        const key = t.dataset.lock;
        const locked = page.engineLocked[key] === true;
        if (!locked && !canLock()) return;
        page.engineLocked[key] = !locked;
        redrawLocks();
        talvorEmit("setEngineLock", { index: ENGINE_KEYS.indexOf(key), locked: !locked });
    }
    function onTimingChange() {
        const v = parseInt(el.fractureTiming.value, 10);
        if (!(v >= 0 && v < FRACTURE_TIMINGS.length)) return;
        page.fractureTiming = v;
        redrawFracture();
        talvorEmit("setFractureTiming", { value: v });
    }
    function onClosePress(t) {
        const which = t.dataset.close;
        if (which === "archive") closeArchive();
        else if (which === "panels") { closePanels(); renderArchive(); }
        else if (which === "live") closeSmallDialog(el.liveSetupOverlay);
        else if (which === "update") closeSmallDialog(el.updateOverlay);
    }
    function closeSmallDialog(overlay) {
        overlay.classList.remove("open");
        page.pressesSwallowedUntil = now() + 500;
        focusOutOfDialog(overlay);
    }

    // Escape closes what is open on top: the menu, else a dialog. Nothing else is taken from the
    // keyboard: a host wants its own keys (space, numbers).
    function onKeyDown(e) {
        if (e.key !== "Escape" || e.defaultPrevented) return;
        if (el.systemMenu.classList.contains("open")) { setMenuOpen(false); el.versionMenuBtn.focus({ preventScroll: true }); }
        else if (el.updateOverlay.classList.contains("open")) closeSmallDialog(el.updateOverlay);
        else if (el.liveSetupOverlay.classList.contains("open")) closeSmallDialog(el.liveSetupOverlay);
        else if (el.overlay.classList.contains("open")) closeArchive();
        else return;
        e.preventDefault();
    }

    // ---------------------------------------------------------------- engine cells: mute, solo, drag
    let engineClickBlockUntil = 0;

    function clearSolo(send) {
        if (page.soloEngine === null) return;
        const was = page.soloEngine;
        page.soloEngine = null;
        if (page.preSoloMutes) {
            page.engineMuted = Object.assign({}, page.preSoloMutes);
            page.preSoloMutes = null;
            if (!hasBridge) { /* nothing to tell */ }
        }
        if (send) {
            talvorEmit("setEngineSolo", { index: ENGINE_KEYS.indexOf(was), soloed: false });
            if (!hasBridge) ENGINE_KEYS.forEach((k, i) => talvorEmit("setEngineMute", { index: i, muted: page.engineMuted[k] }));
        }
    }

    function toggleMute(key) {
        clearSolo(true);
        page.engineMuted[key] = !page.engineMuted[key];
        redrawMutes();
        talvorEmit("setEngineMute", { index: ENGINE_KEYS.indexOf(key), muted: page.engineMuted[key] });
    }

    function toggleSolo(key) {
        if (page.soloEngine === key) { clearSolo(true); redrawMutes(); return; }
        if (!page.preSoloMutes) page.preSoloMutes = Object.assign({}, page.engineMuted);
        page.soloEngine = key;
        ENGINE_KEYS.forEach((k) => { page.engineMuted[k] = k !== key; });
        redrawMutes();
        talvorEmit("setEngineSolo", { index: ENGINE_KEYS.indexOf(key), soloed: true });
    }

    function rowScale() {
        const row = el.fragmentProps;
        const w = row.offsetWidth;
        return w > 0 ? row.getBoundingClientRect().width / w : 1;
    }

    function onCellPointerDown(e) {
        const cell = e.target.closest(".fprop");
        if (!cell || e.button !== 0 || page.engineDrag || e.target.closest(".lock-btn")) return;
        page.engineDrag = { cell: cell, key: cell.dataset.engine, x0: e.clientX, y0: e.clientY, dragging: false, pointerId: e.pointerId };
    }

    function beginEngineDrag(e) {
        const d = page.engineDrag;
        const row = el.fragmentProps;
        d.dragging = true;
        d.startOrder = page.engineOrder.slice();
        d.scale = rowScale();
        d.rowLeft = row.getBoundingClientRect().left;
        d.edges = {};
        row.querySelectorAll(".fprop").forEach((c) => { d.edges[c.dataset.engine] = { left: c.offsetLeft, right: c.offsetLeft + c.offsetWidth }; });
        const img = d.cell.cloneNode(true);
        img.removeAttribute("id");
        img.querySelectorAll("[id]").forEach((n) => n.removeAttribute("id"));
        img.classList.add("fprop-drag-image");
        img.classList.remove("dragging", "drag-over");
        img.style.width = d.cell.offsetWidth + "px";
        img.style.height = d.cell.offsetHeight + "px";
        el.plugin.appendChild(img);
        d.image = img;
        d.cell.classList.add("dragging");
        row.classList.add("reordering");
        moveEngineDrag(e);
    }

    function dropOrder(d, x) {
        const others = d.startOrder.filter((k) => k !== d.key).sort((a, b) => d.edges[a].left - d.edges[b].left);
        const rest = d.startOrder.filter((k) => k !== d.key);
        let pos;
        if (x <= d.edges[others[0]].left) pos = 0;
        else if (x >= d.edges[others[others.length - 1]].right) pos = rest.length;
        else {
            const over = others.find((k) => x >= d.edges[k].left && x <= d.edges[k].right);
            if (over) {
                pos = rest.indexOf(over);
                if (d.startOrder.indexOf(over) > d.startOrder.indexOf(d.key)) pos += 1;
            } else {
                let nearest = others[0], best = Infinity;
                for (const k of others) {
                    const c = (d.edges[k].left + d.edges[k].right) / 2;
                    if (Math.abs(x - c) < best) { best = Math.abs(x - c); nearest = k; }
                }
                const c = (d.edges[nearest].left + d.edges[nearest].right) / 2;
                pos = rest.indexOf(nearest) + (x > c ? 1 : 0);
            }
        }
        const order = rest.slice();
        order.splice(pos, 0, d.key);
        return normaliseEngineOrder(order);
    }

    function moveEngineDrag(e) {
        const d = page.engineDrag;
        const x = (e.clientX - d.rowLeft) / d.scale;
        const z = parseFloat(getComputedStyle(root).getPropertyValue("--ui-zoom")) || 1;
        const pr = el.plugin.getBoundingClientRect();
        d.image.style.left = ((e.clientX - pr.left) / z - d.cell.offsetWidth / 2) + "px";
        d.image.style.top = ((e.clientY - pr.top) / z - d.cell.offsetHeight / 2) + "px";
        d.order = dropOrder(d, x);
        el.fragmentProps.querySelectorAll(".fprop").forEach((c) => {
            const ed = d.edges[c.dataset.engine];
            c.classList.toggle("drag-over", c !== d.cell && x >= ed.left && x <= ed.right);
            c.classList.toggle("order-preview", d.order.indexOf(c.dataset.engine) !== d.startOrder.indexOf(c.dataset.engine));
        });
    }

    function endEngineDrag(apply) {
        const d = page.engineDrag;
        page.engineDrag = null;
        if (!d || !d.dragging) return;
        if (d.image) d.image.remove();
        el.fragmentProps.classList.remove("reordering");
        el.fragmentProps.querySelectorAll(".fprop").forEach((c) => c.classList.remove("dragging", "drag-over", "order-preview"));
        page.engineOrder = apply ? d.order : d.startOrder;
        redrawMutes();
        if (!apply) return;
        engineClickBlockUntil = now() + 220;
        const sent = talvorEmit("setEngineOrder", { order: orderIndices(page.engineOrder) });
        if (!sent) { const r = selectedRecord(); if (r) r.engineOrder = page.engineOrder.slice(); }
    }

    function onWindowPointerMove(e) {
        if (page.engineDrag) {
            const d = page.engineDrag;
            if (!d.dragging && Math.hypot(e.clientX - d.x0, e.clientY - d.y0) > 7) beginEngineDrag(e);
            else if (d.dragging) moveEngineDrag(e);
        }
    }

    function onWindowPointerUp(e) {
        if (page.engineDrag && e.button === 0) {
            const d = page.engineDrag;
            if (d.dragging) endEngineDrag(true);
            else {
                page.engineDrag = null;
                if (now() >= engineClickBlockUntil) toggleMute(d.key);
            }
        }
        if (page.remnantMouseState && e.button === 0) finishRowPress(e);
    }

    // ---------------------------------------------------------------- global mix
    function onMixInput() {
        const v = clamp(numOr(parseFloat(el.globalMixSlider.value), 0), 0, page.globalMixCeiling);
        page.globalMix = v;
        redrawGlobalMix();
        talvorEmit("setGlobalMix", { value: v });
    }

    function listen() {
        document.addEventListener("pointerdown", onPressCapture, true);
        document.addEventListener("mousedown", onPressCapture, true);
        document.addEventListener("click", swallowWhileGuarded, true);
        for (const type of ["pointerup", "mouseup", "dblclick"]) document.addEventListener(type, swallowAfterClose, true);
        document.addEventListener("contextmenu", (e) => e.preventDefault());
        document.addEventListener("keydown", onKeyDown);

        el.fragmentProps.addEventListener("pointerdown", onCellPointerDown);
        el.fragmentProps.addEventListener("contextmenu", (e) => {
            const cell = e.target.closest(".fprop");
            if (cell) { e.preventDefault(); if (!e.target.closest(".lock-btn")) toggleSolo(cell.dataset.engine); }
        });
        window.addEventListener("pointermove", onWindowPointerMove);
        window.addEventListener("pointerup", onWindowPointerUp);
        window.addEventListener("pointercancel", () => { endEngineDrag(false); page.remnantMouseState = null; });
        window.addEventListener("blur", () => { endEngineDrag(false); page.remnantMouseState = null; el.globalMix.classList.remove("dragging"); });

        el.fractureTiming.addEventListener("change", onTimingChange);
        el.globalMixSlider.addEventListener("input", onMixInput);
        el.globalMixSlider.addEventListener("pointerdown", () => el.globalMix.classList.add("dragging"));
        ["pointerup", "pointercancel", "blur"].forEach((t) => el.globalMixSlider.addEventListener(t, () => el.globalMix.classList.remove("dragging")));
    }

    return { listen };
}
