// ---------------------------------------------------------------- bridge
// The page's only ways out: "talvorAction" events to the plug-in, links opened by the plug-in, and
// local storage. State documents come in through window.talvorReceiveState (receiveStates).
function createBridge() {
    const hasBridge = (function () {
        try {
            const b = window.__JUCE__ && window.__JUCE__.backend;
            return !!(b && typeof b.emitEvent === "function");
        } catch (e) { return false; }
    })();

    // JUCE's Linux bridge drops an event whose text is not ASCII. A text field with other characters
    // goes as ASCII with "?" in their place, plus "<field>Codes": its UTF-16 code units, which the
    // plug-in prefers.
    function asciiSafePayload(msg) {
        for (const key of Object.keys(msg)) {
            const v = msg[key];
            if (typeof v !== "string" || !/[^\x00-\x7e]/.test(v)) continue;
            const codes = new Array(v.length);
            for (let i = 0; i < v.length; i++) codes[i] = v.charCodeAt(i);
            msg[key] = v.replace(/[^\x00-\x7e]/g, "?");
            msg[key + "Codes"] = codes;
        }
        return msg;
    }

    function talvorEmit(action, payload) {
        if (!hasBridge) return false;
        const msg = asciiSafePayload(Object.assign({ action: action }, payload || {}));
        try { window.__JUCE__.backend.emitEvent("talvorAction", msg); } catch (e) { return false; }
        return true;
    }

    function isWebAddress(url) {
        return typeof url === "string" && /^https?:\/\//i.test(url.trim());
    }
    function openExternal(url) {
        if (!isWebAddress(url)) return false;
        return talvorEmit("openExternalUrl", { url: url.trim() });
    }

    function storageGet(key) { try { return window.localStorage.getItem(key); } catch (e) { return null; } }
    function storageSet(key, value) { try { window.localStorage.setItem(key, value); } catch (e) { /* storage may be off */ } }

    // The plug-in hands every state document to window.talvorReceiveState.
    function receiveStates(apply) { window.talvorReceiveState = apply; }

    return { hasBridge, talvorEmit, isWebAddress, openExternal, storageGet, storageSet, receiveStates };
}
