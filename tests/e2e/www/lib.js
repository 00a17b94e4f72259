// Helpers for test pages: <script src="/lib.js"></script>, then post(), attempt(), invoke(),
// sleep() and params are globals.

// The page's query parameters.
var params = new URLSearchParams(location.search);

// Sends OBJ as JSON to the test server's /result?tag=TAG (on this page's own host); the test
// reads it with e2elib.wait_result(TAG).
function post(tag, obj) {
  return fetch("/result?tag=" + encodeURIComponent(tag), {
    method: "POST",
    body: JSON.stringify(obj),
  });
}

// How FN (a function, or a promise) settled: {resolved: value} or {rejected: String(error)}.
// A value of undefined is reported as null, so that the key survives JSON.
async function attempt(fn) {
  try {
    const v = await (typeof fn === "function" ? fn() : fn);
    return { resolved: v === undefined ? null : v };
  } catch (e) {
    return { rejected: String(e) };
  }
}

// The shell's command bridge.
function invoke(cmd, args) {
  return window.__DESKVIEW__.core.invoke(cmd, args);
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
