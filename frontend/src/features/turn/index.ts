export { structuralTurn } from "./structural-turn";
export { StructuralTurnChip } from "./structural-turn-chip";
