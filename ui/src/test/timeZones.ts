// Tests of local dates run once west of UTC and once east of it, whatever the
// machine's own zone: a date read in UTC where local was meant (or the other
// way round) slips by a day in one of the two and fails there.
export const TIME_ZONES = ['America/Los_Angeles', 'Pacific/Auckland'] as const;
export type TimeZone = (typeof TIME_ZONES)[number];

// Runs the body with the process's local zone set to `zone`, then puts the
// previous setting back (Node applies a change of TZ at once).
export async function inTimeZone<T>(zone: string, body: () => T | Promise<T>): Promise<T> {
  const saved = process.env.TZ;
  process.env.TZ = zone;
  try {
    return await body();
  } finally {
    if (saved === undefined) delete process.env.TZ;
    else process.env.TZ = saved;
  }
}

// One test per zone of TIME_ZONES, named after it.
export function itInTimeZones(name: string, body: (zone: TimeZone) => void | Promise<void>) {
  it.each(TIME_ZONES)(`${name} (%s)`, async (zone) => {
    await inTimeZone(zone, () => body(zone));
  });
}
