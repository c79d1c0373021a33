// Ours and a peer measured fairly (the node counterpart of side_by_side.h): one warm-up of each, then
// rounds that alternate the two sides and who goes first, each round giving one ratio; the median of those is the figure.
// A side that throws ends the benchmark with its text (the caller's clean-up still runs).

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const n = sorted.length;
  if (n === 0) return NaN;
  return n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
};

/** Runs `ours` and `peer` (async, each answering a number, lower is better) over `rounds` rounds. */
export async function alternate(bench, ours, peer, rounds = 7) {
  const take = async (side, which) => {
    try {
      return await side();
    } catch (error) {
      throw new Error(`${bench}: ${which}: ${error?.message ?? error}`, { cause: error });
    }
  };
  await take(ours, "ours");
  await take(peer, "peer");
  const result = { ours: [], peer: [], ratios: [] };
  for (let i = 0; i < rounds; i++) {
    // Who goes first changes every round: a side that always follows the other gets its caches or its
    // collector's debts.
    let a, b;
    if (i % 2 === 0) {
      a = await take(ours, "ours");
      b = await take(peer, "peer");
    } else {
      b = await take(peer, "peer");
      a = await take(ours, "ours");
    }
    result.ours.push(a);
    result.peer.push(b);
    result.ratios.push(b > 0 ? a / b : 0);
  }
  return {
    ...result,
    oursMedian: median(result.ours),
    peerMedian: median(result.peer),
    ratioText: `median ratio ${median(result.ratios).toFixed(2)} (${rounds} rounds)`,
  };
}
