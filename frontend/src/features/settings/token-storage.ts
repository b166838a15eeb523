/** The words for where saved tokens live, from the storage name the data service reports. */
export const vaultDisplayName = "Quorvane's encrypted local vault";

export function isVaultStorage(storage: string | undefined): boolean {
  return storage === "stronghold";
}

export function tokenStorageSentence(storage: string | undefined): string {
  return isVaultStorage(storage)
    ? `Saved tokens are kept in ${vaultDisplayName} on this machine, not in the browser or the desktop's keyring.`
    : "Saved tokens are stored in the desktop credential store, not in the browser.";
}
