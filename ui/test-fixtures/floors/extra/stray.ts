// A folder without a line in the table.
export const stray = 1;
