import { invoke } from "./invoke";

export interface SqliteBackupResult {
  filename: string;
  path?: string;
}

/** Writes a plain copy of the local database into the user's download directory. */
export function createDesktopSqliteBackup(): Promise<SqliteBackupResult> {
  return invoke<SqliteBackupResult>("createDesktopSqliteBackup");
}
