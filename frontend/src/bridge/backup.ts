import { z } from "zod";
import { invoke } from "./invoke";

/** The copy's file name, and the full path it was written to. */
export const sqliteBackupResultSchema = z.strictObject({
  filename: z.string(),
  path: z.string(),
});
export type SqliteBackupResult = z.infer<typeof sqliteBackupResultSchema>;

/** Writes a plain copy of the local database into the user's download directory. */
export function createDesktopSqliteBackup(): Promise<SqliteBackupResult> {
  return invoke("createDesktopSqliteBackup", {}, sqliteBackupResultSchema);
}
