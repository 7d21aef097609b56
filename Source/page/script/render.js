// ---------------------------------------------------------------- state rendering
// Draws the instrument from the page state: each state document is read into the page state and
// drawn (applyTalvorState); the keeper picture, the status lines, the engine cells, the events of
// engines at their maximum (gaze, instability, collapse, singularity), the result sweeps, the
// fracture history's steps, the archive's UNDO and the plug-in's notices.
// afterState() is called after each document so an open archive and the waveform follow it.
function createRender({ page, el, bridge, afterState }) {
    const { ENGINE_KEYS, ENGINE_CELL_IDS, ENGINE_VALUE_IDS, ENGINE_NAMES, FRACTURE_TIMINGS, $, root, now, clamp, isNum, numOr, strOf,
            setText, isDefaultOrder, normaliseEngineOrder, normaliseRemnant, readLiveNotes, readLiveCcs } = TalvorCommon;
    const { talvorEmit, storageGet, storageSet } = bridge;
    const COLLAPSE_MS = 20000, COLLAPSE_WARN_MS = 7000;
    const RESULT_HOLD_MS = 2300;

    let talvorLastResultId = 0;
    let canOffer = false;
    let currentEvent = null;
    // The event last started and the fragment it belongs to: documents repeat it every 64 ms, and
    // restarting it with each would freeze the gaze and the sweep and never let the countdown end.
    let eventKey = "";
    // The fragment a collapse consumed: the plug-in still reports it, the page shows it gone.
    let consumedFragment = "";

    function selectedRecord() {
        if (page.selectedRemnantIndex < 0) return null;
        for (const r of page.remnants) if (r.index === page.selectedRemnantIndex) return r;
        return null;
    }

    // Custom properties on the root are inherited by the whole page: write them only on a change,
    // so a document that changes nothing restyles nothing.
    const rootVars = {};
    function setRootVar(name, value) {
        if (rootVars[name] === value) return;
        rootVars[name] = value;
        root.style.setProperty(name, value);
    }

    // ---------------------------------------------------------------- keeper picture
    const KEEPER_RESTART = ["fracturing-bg", "deciding-bg", "lost-bg", "preserve-bg", "singularity-bg", "gaze"];
    const KEEPER_STATES = ["liminal"].concat(KEEPER_RESTART);
    let keeperClass = "";
    function setKeeperClass(cls) {
        cls = cls || "";
        if (cls === keeperClass) return;
        const svg = el.keeperSvg;
        KEEPER_STATES.forEach((c) => svg.classList.remove(c));
        if (KEEPER_RESTART.indexOf(cls) >= 0) void svg.getBoundingClientRect();
        if (cls) svg.classList.add(cls);
        keeperClass = cls;
    }

    function buildKeeper() {
        const ns = "http://www.w3.org/2000/svg";
        const spikes = (group, count, inner, outer, offset) => {
            for (let i = 0; i < count; i++) {
                const a = (i / count) * Math.PI * 2 + offset;
                const len = outer - ((i * 7) % 5) * 6;
                const line = document.createElementNS(ns, "line");
                line.setAttribute("class", "k-spike");
                line.setAttribute("x1", (120 + Math.cos(a) * inner).toFixed(1));
                line.setAttribute("y1", (120 + Math.sin(a) * inner).toFixed(1));
                line.setAttribute("x2", (120 + Math.cos(a) * len).toFixed(1));
                line.setAttribute("y2", (120 + Math.sin(a) * len).toFixed(1));
                group.appendChild(line);
            }
        };
        spikes($("keeperSpikesA"), 24, 34, 116, 0);
        spikes($("keeperSpikesB"), 16, 30, 92, 0.2);
    }

    // ---------------------------------------------------------------- status, buttons, engine cells
    function setSt(state) {
        const ks = el.keeperStatus;
        const labels = { idle: "WAITING", liminal: "LIMINAL", fracturing: "FRACTURING", deciding: "DECIDING" };
        setText(ks, labels[state] || strOf(state).toUpperCase());
        ks.className = "keeper-status" + (state && state !== "idle" ? " " + state : "");
        const left = { idle: "IDLE", liminal: "FRAGMENT ACTIVE", fracturing: "FRACTURING", deciding: "THE KEEPER CONSIDERS" };
        setText(el.bLeft, left[state] || strOf(state).toUpperCase());
        el.bLeft.className = "status-line";
    }

    function setOffer(text, cls) {
        const b = el.offerBtn;
        setText(b, text);
        b.className = "offer-btn" + (cls ? " " + cls : "");
    }

    function redrawMutes() {
        const row = el.fragmentProps;
        for (const k of ENGINE_KEYS) {
            const cell = $(ENGINE_CELL_IDS[k]);
            cell.classList.toggle("muted", !!page.engineMuted[k] && page.soloEngine === null);
            cell.classList.toggle("soloed", page.soloEngine === k);
            cell.classList.toggle("solo-dimmed", page.soloEngine !== null && page.soloEngine !== k);
        }
        if (!page.engineDrag) {
            let same = true;
            const cells = row.querySelectorAll(".fprop");
            page.engineOrder.forEach((k, i) => { if (!cells[i] || cells[i].dataset.engine !== k) same = false; });
            if (!same) page.engineOrder.forEach((k) => row.appendChild($(ENGINE_CELL_IDS[k])));
        }
        el.engineOrderResetBtn.classList.toggle("visible", !isDefaultOrder(page.engineOrder));
        el.mutePersistBtn.classList.toggle("active", page.mutePersistence);
    }

    // ---------------------------------------------------------------- engine locks, fracture timing
    // Each engine cell carries a padlock. Locking needs a sounding fragment (liminal, with a valid
    // fragment); a lock can always be released.
    const LOCK_SVG = '<svg viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="1.3">' +
        '<rect class="lock-body" x="3.5" y="7.5" width="9" height="6.5" rx=".8"/>' +
        '<path class="lock-shackle-closed" d="M5.5 7.5V5.5a2.5 2.5 0 0 1 5 0v2"/>' +
        '<path class="lock-shackle-open" d="M5.5 7.5V4.2a2.5 2.5 0 0 1 5 0"/></svg>';
    const lockButtons = {};
    function buildEngineLocks() {
        for (const k of ENGINE_KEYS) {
            const b = document.createElement("button");
            b.type = "button";
            b.className = "lock-btn";
            b.dataset.lock = k;
            b.setAttribute("aria-label", "Lock " + ENGINE_NAMES[k]);
            b.innerHTML = LOCK_SVG;
            $(ENGINE_CELL_IDS[k]).appendChild(b);
            lockButtons[k] = b;
        }
        redrawLocks();
    }
    const canLock = () => page.ps === "liminal" && !!page.cur;
    function lockTitle(k, locked, allowed) {
        if (locked) return "Release the " + ENGINE_NAMES[k] + " lock";
        return "Lock " + ENGINE_NAMES[k] + ": keep its settings through fractures" + (allowed ? "" : " (needs a sounding Fragment)");
    }
    function setAttr(node, name, value) { if (node.getAttribute(name) !== value) node.setAttribute(name, value); }
    function redrawLocks() {
        const allowed = canLock();
        for (const k of ENGINE_KEYS) {
            const b = lockButtons[k];
            if (!b) continue;
            const locked = page.engineLocked[k] === true;
            if (b.disabled !== (!locked && !allowed)) b.disabled = !locked && !allowed;
            b.classList.toggle("locked", locked);
            setAttr(b, "aria-pressed", String(locked));
            const title = lockTitle(k, locked, allowed);
            setAttr(b, "title", title);
            setAttr(b, "data-tip", title + ".");
            $(ENGINE_CELL_IDS[k]).classList.toggle("locked", locked);
        }
    }

    function buildFractureTiming() {
        FRACTURE_TIMINGS.forEach((label, i) => {
            const o = document.createElement("option");
            o.value = String(i);
            o.textContent = label;
            el.fractureTiming.appendChild(o);
        });
        redrawFracture();
    }
    // FRACTURE shows as armed while a fracture waits for the next grid point of the host's timeline.
    const FRACTURE_TIP = el.fractureBtn.getAttribute("data-tip");
    function redrawFracture() {
        const b = el.fractureBtn;
        const label = FRACTURE_TIMINGS[page.fractureTiming] || FRACTURE_TIMINGS[0];
        const armed = page.fracturePending === true;
        const grid = page.fractureTiming > 0;
        b.classList.toggle("armed", armed);
        const tip = !armed ? FRACTURE_TIP : grid ? "Armed: waits for the next " + label + " of the host's timeline." : "Armed: waits to fracture.";
        setAttr(b, "data-tip", tip);
        if (armed) setAttr(b, "title", tip);
        else if (b.hasAttribute("title")) b.removeAttribute("title");
        const wait = !armed ? "" : grid ? "NEXT " + label : "ARMED";
        if (b.dataset.wait !== wait) b.dataset.wait = wait;
        const v = String(page.fractureTiming);
        if (el.fractureTiming.value !== v) el.fractureTiming.value = v;
    }

    // ---------------------------------------------------------------- fracture history, undo, notices
    // The plug-in already refuses steps while the keeper decides or a step cools down: BACK and
    // FORWARD follow its canBack and canForward as they are.
    function readHistory(h) {
        const o = h && typeof h === "object" ? h : {};
        const count = Number.isInteger(o.count) ? clamp(o.count, 0, 32) : 0;
        return { count: count, position: Number.isInteger(o.position) ? o.position : -1, canBack: o.canBack === true, canForward: o.canForward === true };
    }
    function redrawHistory() {
        const h = page.history;
        if (el.historyBack.disabled !== !h.canBack) el.historyBack.disabled = !h.canBack;
        if (el.historyForward.disabled !== !h.canForward) el.historyForward.disabled = !h.canForward;
        const on = h.position >= 0 && h.position < h.count;
        setText(el.historyPos, h.count === 0 ? "" : (on ? String(h.position + 1) : "-") + "/" + h.count);
        el.historyPos.classList.toggle("off", !on);
    }
    function readUndo(u) {
        const o = u && typeof u === "object" ? u : {};
        return { count: Number.isInteger(o.count) ? clamp(o.count, 0, 20) : 0, name: strOf(o.name) };
    }
    function redrawUndo() {
        const n = page.undo.count;
        el.undoDelete.classList.toggle("visible", n > 0);
        el.undoDelete.disabled = n === 0;
        const name = page.undo.name.trim() || "UNNAMED";
        const title = n > 0 ? "Restore the deleted Remnant \u201c" + name + "\u201d" + (n > 1 ? " (" + n + " deletions can be undone)" : "") : "";
        setAttr(el.undoDelete, "title", title);
    }

    // A short message over everything, the archive included, for about four seconds; the plug-in's
    // (import and export reports) and the page's own (a refused drop).
    const NOTICE_MS = 4000;
    let noticeTimer = 0;
    function showNotice(text) {
        const t = strOf(text).trim();
        if (!t) return;
        setText(el.talvorNotice, t);
        el.talvorNotice.classList.add("visible");
        clearTimeout(noticeTimer);
        noticeTimer = setTimeout(() => el.talvorNotice.classList.remove("visible"), NOTICE_MS);
    }
    // A notice is shown once, when its id is new; the one the first document carries was shown
    // (or was not worth showing) before this page loaded.
    let lastNoticeId = null;
    function followNotice(n) {
        const o = n && typeof n === "object" ? n : null;
        const id = o && Number.isInteger(o.id) ? o.id : 0;
        if (lastNoticeId === null) { lastNoticeId = id; return; }
        if (id === 0 || id === lastNoticeId) return;
        lastNoticeId = id;
        showNotice(o.text);
    }

    function redrawMorph() {
        const has = page.selectedRemnantIndex >= 0;
        el.morphBtn.classList.toggle("visible", has);
        el.morphBtn.disabled = !has;
        el.morphBtn.classList.toggle("active", page.morphMode);
    }

    function redrawGlobalMix() {
        const value = Math.round(page.globalMix);
        const max = Math.max(0, Math.round(page.globalMixCeiling));
        setRootVar("--global-mix", Math.min(100, value / Math.max(1, max) * 100) + "%");
        const slider = el.globalMixSlider;
        if (slider.max !== String(max)) slider.max = String(max);
        if (document.activeElement !== slider && slider.value !== String(Math.min(value, max))) slider.value = String(Math.min(value, max));
        setText(el.globalMixValue, page.globalMixCeiling < 100 ? value + "/" + max : String(value));
        el.globalMixValue.classList.toggle("capped", page.globalMixCeiling < 100);
    }

    function redrawCounts() {
        let n = 0, nf = 0;
        for (const r of page.remnants) if (!r.hiddenByMerge) { n++; if (r.fav) nf++; }
        setText(el.archiveCount, String(n));
        setText(el.modalCount, n + (n === 1 ? " REMNANT" : " REMNANTS"));
        setText(el.tabAllCount, String(n));
        setText(el.tabFavCount, String(nf));
    }

    // Shown for as long as the plug-in reports saves failing; the reason (with since when) is the tooltip.
    function redrawArchiveNotSaved(s) {
        const failing = s.archiveNotSaved === true;
        const reason = failing && typeof s.archiveNotSavedReason === "string" ? s.archiveNotSavedReason : "";
        el.archiveNotSaved.classList.toggle("visible", failing);
        document.body.classList.toggle("archive-unsaved", failing);
        if (el.archiveNotSaved.title !== reason) el.archiveNotSaved.title = reason;
    }

    function redrawTag() {
        const t = el.fragTag;
        let text = "NONE", cls = "";
        if (page.hostBypassed) { text = "BYPASSED"; cls = "bypassed"; }
        else if (page.cur) { text = page.deltaMode ? "DELTA" : "ACTIVE"; cls = page.deltaMode ? "delta" : "active"; }
        setText(t, text);
        t.className = "frag-tag" + (cls ? " " + cls : "");
    }

    function redrawFragmentTitle(s) {
        const sel = page.selectedRemnantIndex >= 0;
        let title = "FRAGMENT";
        if (page.morphMode && s && s.morphFragmentActive === true) title = "FLOWING";
        else if ((s && s.fromArchive === true) || (page.morphMode && sel)) title = strOf(s ? s.remnantName : "").trim() || "REMNANT";
        setText(el.fragmentTitle, title);
        redrawFateMarks();
    }

    function marksOf(r) {
        const marks = [];
        if (!r) return marks;
        if (r.origin === "MERGED") marks.push("MERGED");
        if (r.origin === "MORPHED") marks.push("MORPHED");
        if (r.fate === "SCARRED" || r.fate === "EXTINCT") marks.push(r.fate);
        return marks;
    }

    function fillMarks(node, marks) {
        node.textContent = "";
        marks.forEach((m, i) => {
            if (i > 0) { const sep = document.createElement("span"); sep.className = "sep"; sep.textContent = "\u00b7"; node.appendChild(sep); }
            const span = document.createElement("span");
            span.className = "fate-" + m.toLowerCase();
            span.textContent = m;
            node.appendChild(span);
        });
    }

    function redrawFateMarks() {
        const marks = marksOf(selectedRecord());
        const key = marks.join("|");
        const node = el.fragmentFate;
        if (node.dataset.marks !== key) { fillMarks(node, marks); node.dataset.marks = key; }
        node.classList.toggle("visible", marks.length > 0 && !page.hostBypassed && page.selectedRemnantIndex >= 0);
    }

    function showFragmentValues() {
        for (const k of ENGINE_KEYS) {
            const node = $(ENGINE_VALUE_IDS[k]);
            let lv = null;
            if (page.cur && page.cur.levels && typeof page.cur.levels === "object") {
                lv = page.cur.levels[k];
                if (k === "mirror" && (lv === undefined || lv === null)) lv = page.cur.levels.veil;
            }
            const name = lv && typeof lv.name === "string" ? lv.name : "NULL";
            const cls = lv && typeof lv.cls === "string" && /^lv-[a-z]+$/.test(lv.cls) ? lv.cls : "lv-null";
            setText(node, !page.cur || name === "NULL" ? "\u2014" : name);
            const breathing = node.classList.contains("breathing");
            const want = "val " + (page.cur ? cls : "lv-null") + (breathing ? " breathing" : "");
            if (node.className !== want) node.className = want;
        }
    }

    function clearFragmentDisplay() {
        page.cur = null;
        page.waveActive = false;
        page.deltaMode = false;
        document.body.classList.remove("delta-mode");
        redrawTag();
        showFragmentValues();
        setOffer("offer", "");
        redrawLocks();
    }

    // ---------------------------------------------------------------- engine events
    // The countdown is measured on the page clock; its frames stop while the page is hidden and
    // pick up where the clock has got to when it shows again.
    let collapseStart = 0, collapseRaf = 0, collapseRunning = false;
    function stopCollapse() {
        if (collapseRaf) cancelAnimationFrame(collapseRaf);
        collapseRaf = 0;
        collapseRunning = false;
        el.collapseTimerWrap.classList.remove("visible");
        el.collapseTimerLabel.classList.remove("visible");
        el.collapseTimerFill.classList.remove("urgent");
        el.collapseTimerFill.style.transform = "scaleX(1)";
    }
    function collapseTick() {
        collapseRaf = 0;
        if (!collapseRunning || document.hidden) return;
        const remaining = Math.max(0, COLLAPSE_MS - (now() - collapseStart));
        el.collapseTimerFill.style.transform = "scaleX(" + (remaining / COLLAPSE_MS).toFixed(4) + ")";
        el.collapseTimerFill.classList.toggle("urgent", remaining <= COLLAPSE_WARN_MS);
        if (remaining <= 0) { collapseRunning = false; collapseEnded(); return; }
        collapseRaf = requestAnimationFrame(collapseTick);
    }
    function startCollapse() {
        stopCollapse();
        collapseStart = now();
        collapseRunning = true;
        el.collapseTimerWrap.classList.add("visible");
        el.collapseTimerLabel.classList.add("visible");
        collapseRaf = requestAnimationFrame(collapseTick);
    }
    document.addEventListener("visibilitychange", () => {
        if (!document.hidden && collapseRunning && !collapseRaf) collapseRaf = requestAnimationFrame(collapseTick);
    });

    function collapseEnded() {
        if (page.ps !== "liminal") { stopCollapse(); return; }
        stopCollapse();
        consumedFragment = fragmentKey(page.cur);
        page.talvorResultActiveUntil = now() + RESULT_HOLD_MS;
        applyEvent(null);
        setOffer("lost", "res-lost");
        setKeeperClass("lost-bg");
        triggerSweep(el.lostSweep, el.lostText);
        setText(el.bRight, "COLLAPSE \u2014 FRAGMENT CONSUMED");
        el.bLeft.className = "status-line bm lost";
        page.ps = "idle";
        setSt("idle");
        el.bLeft.className = "status-line bm lost";
        redrawLocks();
        setTimeout(() => {
            setKeeperClass("");
            clearFragmentDisplay();
        }, 1800);
    }

    function applyEvent(ev) {
        const badge = el.eventBadge;
        badge.textContent = "";
        badge.className = "event-badge";
        el.keeperSvg.classList.remove("gaze");
        if (keeperClass === "gaze") keeperClass = "";
        el.waveformArea.classList.remove("instability-flicker");
        ENGINE_KEYS.forEach((k) => $(ENGINE_VALUE_IDS[k]).classList.remove("breathing"));
        el.fractureBtn.classList.remove("instability-anim", "collapse-anim");
        el.offerBtn.classList.remove("collapse-anim");
        el.collapseOverlay.classList.remove("active");
        stopCollapse();
        currentEvent = ev || null;
        if (!ev) return;
        const labels = { gaze: "KEEPER'S GAZE", instability: "INSTABILITY", collapse: "COLLAPSE", singularity: "SINGULARITY" };
        badge.textContent = labels[ev];
        badge.classList.add(ev);
        if (ev === "gaze") setKeeperClass("gaze");
        else if (ev === "instability") {
            el.waveformArea.classList.add("instability-flicker");
            ENGINE_KEYS.forEach((k) => $(ENGINE_VALUE_IDS[k]).classList.add("breathing"));
            el.fractureBtn.classList.add("instability-anim");
        } else if (ev === "collapse") {
            el.collapseOverlay.classList.add("active");
            el.fractureBtn.classList.add("collapse-anim");
            el.offerBtn.classList.add("collapse-anim");
            startCollapse();
        } else if (ev === "singularity") {
            keeperClass = "";
            setKeeperClass("singularity-bg");
            triggerSweep(el.singSweep, el.singText);
        }
    }

    function fragmentKey(f) {
        return f ? [f.erosion, f.scatter, f.rupture, f.mirror, f.veil, f.enginesAtMax].join(",") : "";
    }
    // Starts the event when it (or its fragment) differs from the one running; a document that
    // repeats it leaves its effects running.
    function followEvent(ev) {
        const key = ev ? ev + "|" + fragmentKey(page.cur) : "";
        if (key === eventKey) return;
        eventKey = key;
        applyEvent(ev);
    }
    function keeperHeldByEvent(ev) {
        return (ev === "gaze" || ev === "singularity") && page.ps === "liminal" && ev + "|" + fragmentKey(page.cur) === eventKey;
    }

    function eventForCount(n) {
        if (n >= 4) return "singularity";
        if (n === 3) return "collapse";
        if (n === 2) return "instability";
        if (n === 1) return "gaze";
        return null;
    }

    function triggerSweep(sweep, word) {
        sweep.classList.remove("active");
        word.classList.remove("active");
        void sweep.offsetWidth;
        sweep.classList.add("active");
        word.classList.add("active");
        const token = String(now());
        word.dataset.token = token;
        setTimeout(() => {
            if (word.dataset.token === token) { sweep.classList.remove("active"); word.classList.remove("active"); }
        }, page.lowPerformance ? 1400 : 2400);
    }

    function clearResultLayers() {
        [el.lostSweep, el.lostText, el.presSweep, el.presText, el.singSweep, el.singText].forEach((n) => n.classList.remove("active"));
    }

    // ---------------------------------------------------------------- state document
    function applyTalvorState(s) {
        if (typeof s === "string") { try { s = JSON.parse(s); } catch (e) { return; } }
        if (!s || typeof s !== "object") return;
        const t = now();

        // 1
        const result = s.result && typeof s.result === "object" ? s.result : null;
        const resultId = result ? result.id : undefined;
        const newResult = resultId !== undefined && resultId !== null && resultId !== talvorLastResultId;
        const resultAnimating = newResult || t < page.talvorResultActiveUntil;

        // 2
        page.ps = typeof s.state === "string" && s.state ? s.state : "idle";
        page.hostBypassed = s.hostBypassed === true;
        page.selectedRemnantIndex = Number.isInteger(s.currentRemnantIndex) ? s.currentRemnantIndex : -1;
        document.body.classList.toggle("host-bypassed", page.hostBypassed);

        // 3
        const list = Array.isArray(s.remnants) ? s.remnants : [];
        const next = new Array(list.length);
        for (let i = 0; i < list.length; i++) next[i] = normaliseRemnant(list[i], i);
        page.remnants = next;
        const frag = s.fragment && typeof s.fragment === "object" ? s.fragment : null;
        page.cur = frag && frag.valid === true ? frag : null;
        if (consumedFragment && page.ps === "liminal" && fragmentKey(page.cur) === consumedFragment) { page.cur = null; page.ps = "idle"; }
        else consumedFragment = "";
        const ev = page.cur && !page.hostBypassed ? eventForCount(numOr(page.cur.enginesAtMax, 0)) : null;

        // 4
        page.engineMuted = { erosion: false, scatter: false, rupture: false, mirror: false };
        if (s.muted && typeof s.muted === "object") for (const k of ENGINE_KEYS) page.engineMuted[k] = s.muted[k] === true;
        page.deltaMode = s.deltaMode === true;
        document.body.classList.toggle("delta-mode", page.deltaMode && !!page.cur && !page.hostBypassed);
        page.engineLocked = { erosion: false, scatter: false, rupture: false, mirror: false };
        if (s.locked && typeof s.locked === "object") for (const k of ENGINE_KEYS) page.engineLocked[k] = s.locked[k] === true;
        page.fracturePending = s.fracturePending === true;
        const timing = s.fractureTiming;
        page.fractureTiming = Number.isInteger(timing) && timing >= 0 && timing < FRACTURE_TIMINGS.length ? timing : 0;
        page.history = readHistory(s.history);
        page.undo = readUndo(s.undo);

        // 5
        page.livePerformanceMode = s.livePerformanceMode === true;
        const notes = readLiveNotes(s.liveMidiNotes);
        const ccs = readLiveCcs(s.liveMidiCcs);
        if (notes) page.liveMidiNotes = notes;
        if (ccs) page.liveMidiCcs = ccs;
        storeLive("talvorLiveNotes", page.liveMidiNotes);
        storeLive("talvorLiveCcs", page.liveMidiCcs);
        syncLivePerformance();

        // 6
        const si = s.soloIndex;
        page.soloEngine = Number.isInteger(si) && si >= 0 && si <= 3 ? ENGINE_KEYS[si] : null;
        if (page.soloEngine === null) page.preSoloMutes = null;
        page.engineOrder = normaliseEngineOrder(s.engineOrder);
        page.mutePersistence = s.mutePersistence !== false;
        page.globalMixCeiling = isNum(s.globalMixCeiling) ? clamp(s.globalMixCeiling, 0, 100) : 100;
        page.globalMix = Math.min(isNum(s.globalMix) ? clamp(s.globalMix, 0, 100) : 100, page.globalMixCeiling);
        page.morphMode = s.morphMode === true && page.selectedRemnantIndex >= 0;
        document.body.classList.toggle("morph-mode", page.morphMode);
        canOffer = s.canOffer !== false;

        // 7
        const bias = isNum(s.keeperBias) ? clamp(s.keeperBias, -3, 3) : 0;
        setRootVar("--keeper-bias-col", bias > 0 ? "rgba(232,160,48,.46)" : bias < 0 ? "rgba(204,42,26,.44)" : "rgba(224,106,30,0)");
        setRootVar("--keeper-bias-alpha", (Math.abs(bias) / 3 * 0.34).toFixed(3));

        // 8
        redrawMutes();
        redrawLocks();
        redrawGlobalMix();
        redrawMorph();
        redrawCounts();
        redrawArchiveNotSaved(s);
        redrawHistory();
        redrawUndo();

        // 9, 10, 11, 12
        setSt(page.ps);
        page.waveActive = !!page.cur;
        redrawTag();
        redrawFragmentTitle(s);

        // 13
        el.fractureBtn.disabled = page.ps === "deciding" || resultAnimating;
        if (!resultAnimating) {
            setOffer(page.ps === "deciding" ? "..." : "offer",
                     page.ps === "liminal" && canOffer ? "enabled" : (page.ps === "deciding" ? "deciding-state" : ""));
        }
        el.fractureBtn.classList.toggle("fracturing", page.ps === "fracturing");
        redrawFracture();
        if (!resultAnimating && !keeperHeldByEvent(ev)) {
            setKeeperClass(page.ps === "liminal" ? "liminal" : page.ps === "fracturing" ? "fracturing-bg" : page.ps === "deciding" ? "deciding-bg" : "");
        }

        // 14
        showFragmentValues();
        if (page.cur) {
            setText(el.bRight, page.hostBypassed ? "DAW BYPASS" : "FRAGMENT IN SUSPENSION");
            if (page.hostBypassed) {
                followEvent(null);
                if (!resultAnimating) setKeeperClass("");
            } else {
                followEvent(ev);
            }
        } else {
            if (page.ps === "idle" && !resultAnimating) setText(el.bRight, "NO INPUT");
            followEvent(null);
        }

        // 15
        if (newResult) {
            talvorLastResultId = resultId;
            page.talvorResultActiveUntil = t + RESULT_HOLD_MS;
            el.fractureBtn.disabled = true;
            setTimeout(() => {
                if (now() >= page.talvorResultActiveUntil && page.ps !== "deciding") el.fractureBtn.disabled = false;
            }, 2350);
            if (result.preserved === true) {
                triggerSweep(el.presSweep, el.presText);
                setOffer("preserved", "res-remnant");
                setText(el.bRight, "REMNANT ARCHIVED");
                setKeeperClass("preserve-bg");
            } else {
                triggerSweep(el.lostSweep, el.lostText);
                setOffer("lost", "res-lost");
                setText(el.bRight, "FRAGMENT CONSUMED");
                setKeeperClass("lost-bg");
            }
        }

        followNotice(s.notice);

        // 16
        afterState();
    }

    // Local storage is written to disk by the web view: the arrays are saved when they change, not
    // with each of the documents that arrive every 64 ms.
    const storedLive = {};
    function storeLive(key, values) {
        const text = JSON.stringify(values);
        if (!(key in storedLive)) storedLive[key] = storageGet(key);
        if (storedLive[key] === text) return;
        storedLive[key] = text;
        storageSet(key, text);
    }

    function syncLivePerformance() {
        if (page.livePerformanceMode) {
            page.livePerformanceMode = false;
            talvorEmit("setLivePerformanceMode", { enabled: false });
        }
        document.body.classList.toggle("live-mode", page.livePerformanceMode);
    }

    // A fragment loaded from the archive without the plug-in (demonstration mode).
    function demoShowFragment() {
        page.waveActive = true;
        showFragmentValues();
        redrawTag();
        redrawMutes();
        redrawLocks();
        redrawMorph();
        redrawCounts();
        setSt(page.ps);
        setKeeperClass(page.ps === "liminal" ? "liminal" : keeperClass);
        setOffer("offer", "");
        setText(el.bRight, "FRAGMENT IN SUSPENSION");
    }

    return {
        RESULT_HOLD_MS, applyTalvorState, selectedRecord, setKeeperClass, buildKeeper, buildEngineLocks, buildFractureTiming,
        canLock, redrawLocks, redrawFracture, redrawHistory, redrawUndo, showNotice, setSt, setOffer, redrawMutes, redrawMorph, redrawGlobalMix, redrawCounts, redrawTag, marksOf, fillMarks,
        showFragmentValues, clearFragmentDisplay, applyEvent, eventForCount, triggerSweep, clearResultLayers, demoShowFragment
    };
}
