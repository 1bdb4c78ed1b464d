// Callable functions that the callable client's tests call on the functions emulator.
const { onCall, HttpsError } = require("firebase-functions/v2/https");

// Echoes its data with the caller's uid, or null for a call without a signed-in user.
exports.echo = onCall((request) => ({
  data: request.data,
  uid: request.auth ? request.auth.uid : null,
}));

exports.refuse = onCall(() => {
  throw new HttpsError("failed-precondition", "The lap is not closed.", { lap: 3, reasons: ["open"] });
});

exports.signedInOnly = onCall((request) => {
  if (!request.auth) throw new HttpsError("unauthenticated", "Sign in first.");
  return { uid: request.auth.uid };
});

exports.nothing = onCall(() => null);
