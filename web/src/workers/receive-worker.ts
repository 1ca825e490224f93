// Module worker that batches unmerged pushes off the page thread.
import { runPushWorker, type WorkerScope } from './pushWorker'

runPushWorker(self as unknown as WorkerScope)
