// Starts the signature-checking S3 server for tests.
// Usage: node s3rver.cjs <port> <directory> [bucket...]
const S3rver = require('@20minutes/s3rver')
const [port, directory, ...buckets] = process.argv.slice(2)
new S3rver({
  port: Number(port),
  address: '127.0.0.1',
  silent: true,
  directory,
  configureBuckets: buckets.map((name) => ({ name })),
})
  .run()
  .then(() => console.log('ready'))
  .catch((e) => {
    console.error(e)
    process.exit(1)
  })
